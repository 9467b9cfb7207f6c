// PCX files: reading sources and writing every output.
//
// A PCX file is a 128-byte header, then the run-length-encoded scan lines (for
// each row, top row first, one scan line per plane), then for 256-colour
// pictures the marker byte 12 and 768 palette bytes (red, green, blue, entry 0
// first). Two-byte header fields are little-endian.
//
// Run-length codes: a byte below 0xC0 is one literal byte; 0xC1..0xFF is a
// count (its low six bits, 1..63) followed by one value byte that is always
// data; 0xC0 alone decodes to nothing. Every scan line decodes to bytesPerLine
// bytes, of which the first width are picture data; runs never carry over.
//
// The readers read from the position of a SourceReader and move it as they go;
// the writers write to a stream their caller opened.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/image.h"
#include "formats/source_reader.h"

struct PcxHeader {
  std::array<std::uint8_t, 128> bytes{};
};

constexpr std::size_t kPcxHeaderBytes = 128;
constexpr std::size_t kPcxManufacturer = 0;  // 10
constexpr std::size_t kPcxVersion = 1;       // written as 5
constexpr std::size_t kPcxEncoding = 2;      // 1: run-length
constexpr std::size_t kPcxBitsPerPixel = 3;  // per plane
constexpr std::size_t kPcxXMin = 4;
constexpr std::size_t kPcxYMin = 6;
constexpr std::size_t kPcxXMax = 8;
constexpr std::size_t kPcxYMax = 10;
constexpr std::size_t kPcxHDpi = 12;
constexpr std::size_t kPcxVDpi = 14;
constexpr std::size_t kPcxEgaPalette = 16;  // 48 bytes
constexpr std::size_t kPcxReserved = 64;
constexpr std::size_t kPcxPlanes = 65;
constexpr std::size_t kPcxBytesPerLine = 66;
constexpr std::size_t kPcxPaletteInfo = 68;
constexpr std::size_t kPcxHScreenSize = 70;
constexpr std::size_t kPcxVScreenSize = 72;
constexpr std::size_t kPcxFiller = 74;  // 54 bytes

constexpr std::uint8_t kPcxManufacturerZsoft = 10;
constexpr std::uint8_t kPcxEncodingRle = 1;
constexpr std::uint8_t kPcxPaletteMarker = 12;
// Marker byte plus 768 palette bytes.
constexpr std::size_t kPcxTrailerBytes = 769;

// Reads the next 128 bytes into header. Returns 1 for a whole header, 0 when
// the file ended inside it (the bytes that were there are stored, the rest
// keep what they held).
int ReadPcxHeader(PcxHeader& header, SourceReader& source);

// kPass when manufacturer is 10 and encoding is 1; no other field is tested.
int IsPcxRle(const PcxHeader& header);

// xMax - xMin + 1 from unsigned 16-bit fields, without wrapping: 65536 at most,
// 0 or less when xMax < xMin. PcxHeight likewise from yMin and yMax.
std::int32_t PcxWidth(const PcxHeader& header);
std::int32_t PcxHeight(const PcxHeader& header);

// Decodes one plane, one scan line per row, from the position (the first byte
// after the header) into width * height bytes. Pixels the data never reaches
// (the end of the file, or bytesPerLine below the width) are 0. Leaves the
// position right after the last scan line, or at the end. Empty when the size
// is below 1, cannot be had, or is more than the rest of the file could
// encode; then nothing is read.
PixelBuffer DecodePcx8(const PcxHeader& header, SourceReader& source);

// Takes row `row` of a one-plane picture as it is decoded: width indices at
// line, and the row above at prior (null for the first row). line is prior
// when the row's codes repeated the row above's, so its bytes are the same.
using PcxRowSink = void (*)(void* context, std::size_t row, const std::uint8_t* line,
                            const std::uint8_t* prior);

// DecodePcx8 handing each row to sink as soon as it is decoded, while it is in
// cache, and making no picture: the same rows, in order, from buffers of two
// rows. kPass when every scan line was decoded whole; kFail when the file
// ended inside one (sink has taken the rows before it) or the size is refused
// as DecodePcx8 refuses it (nothing is read). Leaves the position as
// DecodePcx8 does.
int DecodePcx8Rows(const PcxHeader& header, SourceReader& source, PcxRowSink sink, void* context);

// Decodes red, green and blue planes into width * height * 3 bytes. A header
// with 4 planes has four scan lines per row, the fourth decoded and dropped;
// any other plane count is read as three. Failures as for DecodePcx8.
PixelBuffer DecodePcx24(const PcxHeader& header, SourceReader& source);

// Reads one byte; when it is 12, the next 768 bytes (as many as there are)
// replace the palette's first bytes and the result is kPass. Any other byte,
// or the end of the file, leaves the palette as it was: kFail.
int ReadPcxPalette(Palette& palette, SourceReader& source);

// The trailer of a one-plane picture, from right after its rows: there, or,
// when it does not follow them, 769 bytes before the end of the file (after
// the header). kFail, the palette as it was, when neither holds it.
int ReadPcxTrailer(Palette& palette, SourceReader& source);

// Writes the 128-byte header of a one-plane 8-bit picture (version 5,
// bytesPerLine = width even when odd, paletteInfo 1) in one write. Width and
// height are 1..65535. Write errors show in ferror(stream).
void WritePcxHeader(std::uint16_t width, std::uint16_t height, std::FILE* stream);

// Writes the rows of width * height index bytes run-length encoded (runs of at
// most 63 that never cross a row; a single byte below 0xC0 as itself), then the
// marker 12 and the 768 palette bytes unchanged.
void WritePcxBody(std::uint16_t width, std::uint16_t height, const std::uint8_t* pixels,
                  const Palette& palette, std::FILE* stream);
