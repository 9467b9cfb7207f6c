/*
 * Both checks clamp entries to 0 to 256, so an out-of-range count shortens the scan instead of
 * running past the palette's 768 bytes.
 */
#include "convert/palette_check.h"

#include <algorithm>
#include <array>

std::vector<DuplicateColour> FindDuplicateColours(const Palette& palette, int entries) {
  const auto count = static_cast<std::size_t>(std::clamp(entries, 0, 256));
  std::array<std::uint32_t, 256> colour{};
  for (std::size_t i = 0; i < 256; ++i) {
    colour[i] = (std::uint32_t{palette[3 * i]} << 16) | (std::uint32_t{palette[3 * i + 1]} << 8) |
                palette[3 * i + 2];
  }
  std::vector<DuplicateColour> duplicates;
  // Marks indices already listed under an earlier colour. A colour at 3, 7 and 9 gives one record,
  // made at i = 3, and 7 and 9 are then skipped.
  std::array<bool, 256> taken{};
  for (std::size_t i = 0; i < count; ++i) {
    if (taken[i]) continue;
    DuplicateColour d;
    d.rgb = colour[i];
    for (std::size_t j = i; j < count; ++j) {
      if (colour[j] != colour[i]) continue;
      taken[j] = true;
      d.indices.push_back(static_cast<std::uint8_t>(j));
    }
    if (d.indices.size() > 1) duplicates.push_back(std::move(d));
  }
  return duplicates;
}

int IsSixBitPalette(const Palette& palette, int entries) {
  // With entries at 0 or below the range is empty, and all_of on an empty range gives kPass.
  const auto bytes = 3 * static_cast<std::ptrdiff_t>(std::clamp(entries, 0, 256));
  return std::all_of(palette.begin(), palette.begin() + bytes,
                     [](std::uint8_t v) { return v <= 63; })
             ? kPass
             : kFail;
}
