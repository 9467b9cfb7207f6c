// Uncompressed BMP sources.
//
// A BMP file is a 14-byte file header, then a 12-byte core header or a 40-byte
// info header, then (8 bits per pixel only) the palette, then the pixel rows.
// Numbers are little-endian. Core palettes hold 3-byte entries (blue, green,
// red), info palettes 4-byte entries (blue, green, red, reserved). A row's
// payload is width * bytes per pixel, its stride the payload rounded up to a
// multiple of 4. A positive height stores the bottom row first, a negative one
// the top row first; core headers are always bottom-up.
//
// The records are their bytes as they stand in the file; read their numbers
// with LoadLe16/LoadLe32 at the offsets below. The readers read from the
// position of a SourceReader and move it as they go.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "formats/image.h"
#include "formats/source_reader.h"

struct BmpFileHeader {
  std::array<std::uint8_t, 14> bytes{};
};
constexpr std::size_t kBfType = 0;  // "BM"
constexpr std::size_t kBfSize = 2;
constexpr std::size_t kBfReserved1 = 6;
constexpr std::size_t kBfReserved2 = 8;
constexpr std::size_t kBfOffBits = 10;

struct BmpCoreHeader {
  std::array<std::uint8_t, 12> bytes{};
};
constexpr std::size_t kBcSize = 0;
constexpr std::size_t kBcWidth = 4;   // unsigned 16-bit
constexpr std::size_t kBcHeight = 6;  // unsigned 16-bit
constexpr std::size_t kBcPlanes = 8;
constexpr std::size_t kBcBitCount = 10;

struct BmpInfoHeader {
  std::array<std::uint8_t, 40> bytes{};
};
constexpr std::size_t kBiSize = 0;
constexpr std::size_t kBiWidth = 4;   // signed 32-bit
constexpr std::size_t kBiHeight = 8;  // signed 32-bit
constexpr std::size_t kBiPlanes = 12;
constexpr std::size_t kBiBitCount = 14;
constexpr std::size_t kBiCompression = 16;
constexpr std::size_t kBiSizeImage = 20;
constexpr std::size_t kBiXPelsPerMeter = 24;
constexpr std::size_t kBiYPelsPerMeter = 28;
constexpr std::size_t kBiClrUsed = 32;
constexpr std::size_t kBiClrImportant = 36;

constexpr std::uint32_t kBmpCoreHeaderBytes = 12;
constexpr std::uint32_t kBmpInfoHeaderBytes = 40;
constexpr std::uint32_t kBmpFileHeaderBytes = 14;

// BmpHeaderKind results.
constexpr int kBmpOtherHeader = 0;
constexpr int kBmpCoreHeader = 1;
constexpr int kBmpInfoHeader = 2;

// Reads the next 14 bytes; bytes past the end of the file keep what they held.
void ReadBmpFileHeader(BmpFileHeader& header, SourceReader& source);

// kPass when the first two bytes are 'B' 'M'.
int IsBmp(const BmpFileHeader& header);

// Peeks at the next 4 bytes (the header size), leaving the position:
// kBmpCoreHeader for 12, kBmpInfoHeader for 40, kBmpOtherHeader otherwise or
// when the file ends first.
int BmpHeaderKind(SourceReader& source);

// Read the next 12 or 40 bytes.
void ReadBmpCoreHeader(BmpCoreHeader& header, SourceReader& source);
void ReadBmpInfoHeader(BmpInfoHeader& header, SourceReader& source);

// Palette right after a core header: up to 256 three-byte entries, but no more
// than fit between the position and bfOffBits when bfOffBits lies at or after
// it and before the end of the file. Stored as red, green, blue; entries not
// in the file are black.
void ReadBmpCorePalette(Palette& palette, const BmpFileHeader& file_header, SourceReader& source);

// Palette right after an info header: biClrUsed four-byte entries (0 means
// 256, more than 256 counts as 256). Stored as red, green, blue; entries not
// in the file are black.
void ReadBmpInfoPalette(Palette& palette, const BmpInfoHeader& info_header, SourceReader& source);

// Moves the position to bfOffBits when that lies at or after the position and
// before the end of the file; otherwise leaves it, so the rows are taken to
// start right after what was read.
void SeekBmpPixelData(const BmpFileHeader& file_header, SourceReader& source);

// Read the rows that start at the position into an IndexedImage (one byte per
// pixel) or an RgbImage (3- or 4-byte pixels, four_byte_pixels 0 or 1) of
// width * |height|, top row first. Bytes beyond the end of the file read as 0.
// Empty when a size is below 1 or overflows, four_byte_pixels is above 1, the
// picture is more than the file could hold, or memory runs out. The position
// is left at the start of the rows.
PixelBuffer ReadBmpIndexedRows(std::int32_t width, std::int32_t height, SourceReader& source);
PixelBuffer ReadBmpRgbRows(std::int32_t width, std::int32_t height, int four_byte_pixels,
                           SourceReader& source);

// ReadBmpRgbRows without gathering one picture: the rows go top row first to
// sink in strips of up to strip_rows rows (red, green, blue, no padding). kPass,
// or kFail where ReadBmpRgbRows gives no buffer.
using BmpStripSink = void (*)(void* context, std::size_t first_row, std::size_t rows,
                              const std::uint8_t* rgb);
int ReadBmpRgbStrips(std::int32_t width, std::int32_t height, int four_byte_pixels,
                     SourceReader& source, std::size_t strip_rows, BmpStripSink sink,
                     void* context);

// Where the file row holding picture row y (top row first) starts, for rows of
// stride bytes from start.
inline std::uint64_t BmpRowOffset(std::int32_t height, std::int64_t rows, std::uint64_t stride,
                                  std::uint64_t start, std::int64_t y) {
  const std::int64_t file_row = height < 0 ? y : rows - 1 - y;
  return start + static_cast<std::uint64_t>(file_row) * stride;
}

// |height| in 64 bits, so the most negative 32-bit value cannot overflow.
inline std::int64_t BmpRows(std::int32_t height) {
  return height < 0 ? -static_cast<std::int64_t>(height) : height;
}
