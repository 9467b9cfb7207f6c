// PNG sources. libpng decodes the pixels, fed from a SourceReader; the header,
// the signature probe and the palette are read here directly from the start
// of the file.
//
// A PNG file is the 8-byte signature, then chunks of a 4-byte big-endian data
// length, 4 type bytes, the data and a 4-byte CRC. The first chunk is IHDR:
// width and height (big-endian 32-bit), bit depth, colour type, compression,
// filter and interlace method. PLTE holds red, green, blue entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/image.h"
#include "formats/source_reader.h"

// The first 33 bytes of the file as stored, and three of their numbers as host values.
struct PngHeader {
  std::array<std::uint8_t, 33> bytes{};
  std::uint32_t chunk_length = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
constexpr std::size_t kPngHeaderBytes = 33;
constexpr std::size_t kPngSignature = 0;  // 8 bytes
constexpr std::size_t kPngChunkLength = 8;
constexpr std::size_t kPngChunkType = 12;
constexpr std::size_t kPngWidth = 16;
constexpr std::size_t kPngHeight = 20;
constexpr std::size_t kPngBitDepth = 24;
constexpr std::size_t kPngColorType = 25;
constexpr std::size_t kPngCompressionMethod = 26;
constexpr std::size_t kPngFilterMethod = 27;
constexpr std::size_t kPngInterlaceMethod = 28;
constexpr std::size_t kPngCrc = 29;

constexpr std::uint8_t kPngColorGray = 0;
constexpr std::uint8_t kPngColorRgb = 2;
constexpr std::uint8_t kPngColorPalette = 3;
constexpr std::uint8_t kPngColorGrayAlpha = 4;
constexpr std::uint8_t kPngColorRgbAlpha = 6;

// The value with its four bytes in reverse order.
std::uint32_t SwapBytes32(std::uint32_t value);

// Reads the next 33 bytes (bytes past the end keep what they held), converts
// chunk_length, width and height, and prints the seven header lines through
// PrintDiagnostic whatever the bytes hold.
void ReadPngHeader(PngHeader& header, SourceReader& source);

// ReadPngHeader's work on header.bytes as they stand: the three numbers and
// the seven diagnostic lines.
void ParsePngHeader(PngHeader& header);

// kPass when the first 8 bytes are the PNG signature.
int IsPng(const PngHeader& header);

// From the position (33, right after the header bytes), walks the chunks to the
// first PLTE before the first IDAT. When found: prints the three palette lines,
// copies at most 768 bytes of its data into the palette, zeroes the rest, and
// returns kPass. Otherwise the palette is unchanged: kFail.
int ReadPngPalette(Palette& palette, SourceReader& source);

// Decodes the whole file through libpng from its start: colour type 3 (any
// depth) into an IndexedImage, one index a byte; every other type into an
// RgbImage: grey repeated in red, green and blue, grey of 1, 2 and 4 bits
// scaled to 8 by repeating its bits, 16-bit samples by their most significant
// byte, alpha dropped unblended, no gamma change. Empty for a type or depth the
// format does not define, any libpng error, or a picture larger than the file
// could encode or than 65535 a side; then *reason (when given) says why, in
// libpng's words where they are its. A file that ends once the image data has
// begun is no error: the rows it holds are decoded, the rest is 0.
PixelBuffer DecodePng(SourceReader& source, std::string* reason = nullptr);
