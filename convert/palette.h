// The ACT palette file and the colour matchers.
//
// An ACT file is exactly 768 bytes: 256 entries of red, green, blue and nothing
// else. Loading stores the entries in reversed order: palette index i holds
// file entry 255 - i. Matching is exact: a colour takes the lowest palette
// index holding all three of its bytes, or 0 when none does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "convert/colour_counts.h"
#include "formats/image.h"

constexpr std::int64_t kActFileBytes = 768;

// kPass when the stream is exactly 768 bytes long (measured in 64 bits); the
// stream's position is the same afterwards.
int IsActFile(std::FILE* stream);

// Reads 768 bytes from the current position into a zeroed scratch buffer and
// stores them into palette in reversed entry order.
void ReadActPalette(Palette& palette, std::FILE* stream);

// Home slot of a colour (red | green << 8 | blue << 16) in the matchers'
// lookup table of 1 << kColourSlotBits slots; colours sharing a home slot are
// stored in the slots after it. Declared so tests can build collisions.
constexpr int kColourSlotBits = 13;
std::uint32_t ColourHomeSlot(std::uint32_t colour);

// to_target[s] = first index of target holding source entry s's colour, else
// 0: the table RemapIndexed maps through.
void TargetIndices(const Palette& source, const Palette& target,
                   std::array<std::uint8_t, 256>* to_target);

// out[i] = to_target[indices[i]] for a row of width pixels.
void MapIndexRow(const std::uint8_t* indices, std::uint8_t* out,
                 const std::array<std::uint8_t, 256>& to_target, std::size_t width);

// out[i] = first index of target holding source[indices[i]]'s colour, else 0.
void RemapIndexed(const std::uint8_t* indices, std::uint8_t* out, const Palette& source,
                  const Palette& target, std::uint16_t width, std::uint16_t height);

// out[i] = first index of target holding pixel i's red, green, blue, else 0.
void RemapRgb(const std::uint8_t* pixels, std::uint8_t* out, const Palette& target,
              std::uint16_t width, std::uint16_t height);

// The misses a truecolour matcher met: the pixels that took index 0 without
// having index 0's colour, counted by colour (0xRRGGBB). complete is false
// when they were of more colours than are worth counting this way (a picture
// of many distinct colours) or memory ran out; table is then empty.
struct MissCounts {
  ColourCounts table;
  bool complete = true;
};

// RemapRgb, adding its misses to misses as it goes; the pixels' offsets in
// scan order start at offset (rows matched in strips of a larger picture).
void RemapRgbNotingMisses(const std::uint8_t* pixels, std::uint8_t* out, const Palette& target,
                          std::uint16_t width, std::uint16_t height, MissCounts* misses,
                          std::uint32_t offset = 0);

// RemapRgb (misses null) or RemapRgbNotingMisses on pixels stored blue, green,
// red in step bytes (3 or 4, the fourth unused), row y of the picture at
// top + y * stride (negative for rows stored bottom first).
void RemapBgrRows(const std::uint8_t* top, std::ptrdiff_t stride, std::size_t step,
                  std::uint8_t* out, const Palette& target, std::uint16_t width,
                  std::uint16_t height, MissCounts* misses);

// RemapRgb (misses null) or RemapRgbNotingMisses on pixels stored red,
// green, blue in step bytes (3 or 4, the fourth unused), row y at top + y *
// stride; the pixels' offsets in scan order start at offset.
void RemapRgbRows(const std::uint8_t* top, std::ptrdiff_t stride, std::size_t step,
                  std::uint8_t* out, const Palette& target, std::uint16_t width,
                  std::uint16_t height, MissCounts* misses = nullptr, std::uint32_t offset = 0);

// For each entry of an indexed picture's own palette that misses (goes to 0
// without having index 0's colour): its pixels, and the first of them in scan
// order (0 when it has none).
struct IndexedMisses {
  std::array<std::uint64_t, 256> pixels{};
  std::array<std::uint64_t, 256> first{};
};

// RemapIndexed, counting the pixels of missing entries in misses as it goes.
void RemapIndexedNotingMisses(const std::uint8_t* indices, std::uint8_t* out, const Palette& source,
                              const Palette& target, std::uint16_t width, std::uint16_t height,
                              IndexedMisses* misses);

// Index i holds grey i: the palette of a one-plane PCX without a trailer.
Palette GreyRamp();
