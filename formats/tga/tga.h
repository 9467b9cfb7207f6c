// TGA sources.
//
// A TGA file is an 18-byte header, then the ID field (idLength bytes), then the
// colour map (mapLength entries of mapEntryBits each), then the pixels, and may
// end in a 26-byte footer whose last 18 bytes are "TRUEVISION-XFILE.\0".
// Numbers are little-endian. The file has no signature: it is known by a
// header whose fields hold together (IsTgaHeader).
//
// Image types: 1 colour-mapped, 2 truecolour, 3 grey; 9, 10 and 11 the same
// run-length encoded. Pixels of 15 or 16 bits are one 16-bit number holding
// 5 bits of red, green and blue from bit 10 down (bit 15 unused); 24 and 32
// bits are blue, green, red (and alpha). Grey pixels are one byte, or a grey
// and an alpha byte at 16 bits. A run-length packet starts with a byte whose
// top bit set means "the next pixel, (low 7 bits) + 1 times", clear means
// "(low 7 bits) + 1 pixels follow"; packets may cross rows.
//
// Descriptor bits 0-3: alpha bits; bit 4: rows run right to left; bit 5: the
// top row comes first (else the bottom row); bits 6-7: interleave, always 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "formats/image.h"
#include "formats/source_reader.h"

struct TgaHeader {
  std::array<std::uint8_t, 18> bytes{};
};
constexpr std::size_t kTgaHeaderBytes = 18;
constexpr std::size_t kTgaIdLength = 0;
constexpr std::size_t kTgaMapType = 1;
constexpr std::size_t kTgaImageType = 2;
constexpr std::size_t kTgaMapFirst = 3;   // first entry's index, 16-bit
constexpr std::size_t kTgaMapLength = 5;  // entries, 16-bit
constexpr std::size_t kTgaMapEntryBits = 7;
constexpr std::size_t kTgaXOrigin = 8;
constexpr std::size_t kTgaYOrigin = 10;
constexpr std::size_t kTgaWidth = 12;   // 16-bit
constexpr std::size_t kTgaHeight = 14;  // 16-bit
constexpr std::size_t kTgaPixelBits = 16;
constexpr std::size_t kTgaDescriptor = 17;

constexpr std::size_t kTgaFooterBytes = 26;
constexpr std::uint8_t kTgaRightToLeft = 0x10;
constexpr std::uint8_t kTgaTopFirst = 0x20;
constexpr std::uint8_t kTgaInterleave = 0xC0;

// One run-length packet of two bytes gives 128 pixels, three output bytes each.
constexpr std::uint64_t kTgaExpansion = 192;

// A picture decodes to one index a byte (colour-mapped) or red, green, blue.
struct TgaPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool indexed = false;
  Palette palette{};  // indexed: entry v is the map's entry v - first, black outside the map
  PixelBuffer pixels;
};

// kPass when the file's first `held` bytes at first (of a file of `length`
// bytes) start with a TGA header that holds together: colour-map type 0 or 1;
// image type 1, 2, 3, 9, 10 or 11; 8 bits for the mapped types (with a map),
// 15, 16, 24 or 32 for truecolour, 8 or 16 for grey; map entries of 15, 16, 24
// or 32 bits and at least one of them when there is a map; width and height
// at least 1; no interleave; the header, ID field and map within the file.
int IsTgaHeader(const std::uint8_t* first, std::size_t held, std::uint64_t length);

// kPass when the file ends in the footer's signature. Moves the position.
int HasTgaFooter(SourceReader& reader);

// Decodes a file IsTgaHeader accepts into *picture, top row first, left to
// right. Pixels the file does not reach (it ends early) are 0. kPass, or kFail
// with picture->pixels empty when the header is not accepted, the picture is
// more than the file could encode, or memory runs out.
int DecodeTga(SourceReader& reader, TgaPicture* picture);
