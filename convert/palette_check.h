// Facts about a loaded working palette that explain surprising matches: a
// colour standing at several indices (the lowest one is used), and a palette
// of 6-bit values that matches nothing from a normal image.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/image.h"

struct DuplicateColour {
  std::uint32_t rgb = 0;              // 0xRRGGBB
  std::vector<std::uint8_t> indices;  // ascending; the first is the one matched
};

// Every colour at two or more of the indices 0 ... entries - 1, in the order
// of its lowest index.
std::vector<DuplicateColour> FindDuplicateColours(const Palette& palette, int entries = 256);

// kPass when every byte of the indices 0 ... entries - 1 is 63 or less.
int IsSixBitPalette(const Palette& palette, int entries = 256);
