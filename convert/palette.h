// The ACT palette file and the colour matchers.
//
// An ACT file is exactly 768 bytes: 256 entries of red, green, blue and nothing
// else. Loading stores the entries in reversed order: palette index i holds
// file entry 255 - i. Matching is exact: a colour takes the lowest palette
// index holding all three of its bytes, or 0 when none does.
#pragma once

#include <cstdint>
#include <cstdio>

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

// out[i] = first index of target holding source[indices[i]]'s colour, else 0.
void RemapIndexed(const std::uint8_t* indices, std::uint8_t* out, const Palette& source,
                  const Palette& target, std::uint16_t width, std::uint16_t height);

// out[i] = first index of target holding pixel i's red, green, blue, else 0.
void RemapRgb(const std::uint8_t* pixels, std::uint8_t* out, const Palette& target,
              std::uint16_t width, std::uint16_t height);
