// Every BMP header and layout: the facts of a file's headers, and the
// decoders of the layouts beyond uncompressed 8, 24 and 32 bits.
//
// After the 14-byte file header comes an info header whose first 4 bytes give
// its size: 12 (core: width and height unsigned 16-bit, planes, bits), 16 or
// 64 (OS/2 2.x: the info header's first fields, then OS/2's own), 40 (info),
// 52 and 56 (info and the red, green, blue (and alpha) masks), 108 (V4) or
// 124 (V5), the longer ones starting as the 40-byte one does. With
// compression BI_BITFIELDS or BI_ALPHABITFIELDS a 40-byte header is followed
// by the 3 (or 4) masks, 4 bytes each. Then the palette (4-byte entries blue,
// green, red, reserved; 3-byte for the core header), then the pixels at
// bfOffBits.
//
// Compression: 0 none, 1 RLE8, 2 RLE4, 3 BI_BITFIELDS (OS/2 2.x: Huffman 1D),
// 4 BI_JPEG (OS/2 2.x: RLE24), 5 BI_PNG, 6 BI_ALPHABITFIELDS.
//
// Rows run bottom-up, or top-down for a negative height; each is padded to a
// multiple of 4 bytes. Pixels below 8 bits fill a byte from its top bit.
//
// RLE8 and RLE4 data is pairs of bytes: a count of 1 or more and a value (for
// RLE4 two nibbles used in turn, high first) give count pixels; a count of 0
// is an escape: 0 ends the row, 1 ends the picture, 2 moves right and up by
// the next two bytes, and 3 or more is that many literal pixels (bytes, or
// nibbles for RLE4), padded to an even number of bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/image.h"
#include "formats/source_reader.h"

// Compressions, as the Windows headers number them.
constexpr std::uint32_t kBmpRgb = 0;
constexpr std::uint32_t kBmpRle8 = 1;
constexpr std::uint32_t kBmpRle4 = 2;
constexpr std::uint32_t kBmpBitfields = 3;
constexpr std::uint32_t kBmpJpeg = 4;
constexpr std::uint32_t kBmpPng = 5;
constexpr std::uint32_t kBmpAlphaBitfields = 6;

// Header sizes.
constexpr std::uint32_t kBmpOs2ShortHeaderBytes = 16;
constexpr std::uint32_t kBmpV2HeaderBytes = 52;
constexpr std::uint32_t kBmpV3HeaderBytes = 56;
constexpr std::uint32_t kBmpOs2HeaderBytes = 64;
constexpr std::uint32_t kBmpV4HeaderBytes = 108;
constexpr std::uint32_t kBmpV5HeaderBytes = 124;

// Where the masks stand in the longer headers, from the info header's start.
constexpr std::size_t kBmpRedMask = 40;

// What a BMP's headers say, in the terms the decoders use.
struct BmpFacts {
  std::uint32_t header_bytes = 0;  // 12, 16, 40, 52, 56, 64, 108 or 124
  std::int64_t width = 0;
  std::int64_t height = 0;  // as stored: negative for rows stored top first
  std::int64_t rows = 0;    // |height|
  unsigned bits = 0;
  std::uint32_t compression = kBmpRgb;  // OS/2's codes 3 and 4 are refused, never kept
  // Red, green, blue masks above 8 bits (5-5-5 and 8-8-8 without BI_BITFIELDS).
  std::array<std::uint32_t, 3> masks{};
  std::uint64_t palette_at = 0;  // where the palette starts
  std::size_t palette_entries = 0;
  std::size_t entry_bytes = 4;  // 3 for the core header
  std::uint64_t pixels_at = 0;  // bfOffBits
  bool today = false;           // a kind read before these layouts: 12 or 40 bytes, 8, 24, 32 bits
};

// Reads the facts of the BMP whose first `held` bytes are at first (a file of
// `length` bytes, "BM" checked by the caller). kPass, or kFail with *reason
// naming what is not read: a header size, a bit count, a compression (by
// number and name), masks that overlap or are not one run of bits, a palette
// that does not fit in the file, a pixel offset at or past its end, a negative
// height with RLE. The kinds read before keep their rules (a palette or pixel
// offset the file does not hold reads as zeros) and are never refused here.
int ReadBmpFacts(const std::uint8_t* first, std::size_t held, std::uint64_t length, BmpFacts* facts,
                 std::string* reason);

// Whether the facts are of a kind only these decoders read: every one but
// uncompressed 8, 24 and 32 bits under a 12- or 40-byte header.
bool IsBmpNewLayout(const BmpFacts& facts);

// Reads the palette the facts place into *palette (red, green, blue; entries
// past it black). Moves the position.
void ReadBmpPaletteOf(SourceReader& reader, const BmpFacts& facts, Palette* palette);

// The most picture bytes one file byte can stand for in the layout: the
// decoder refuses a picture larger than the file could encode at this rate.
std::uint64_t BmpLayoutExpansion(const BmpFacts& facts);

// Decodes the pixels of any layout ReadBmpFacts accepts, top row first: one
// index a byte for up to 8 bits (RLE included), red, green, blue for 16, 24 and
// 32 bits.
// Pixels the file does not reach, and those RLE data leaves undefined, are 0.
// Empty when the picture is more than the file could encode or memory runs out.
PixelBuffer DecodeBmpLayout(SourceReader& reader, const BmpFacts& facts);
