#include "convert/palette.h"

#include <array>
#include <cstddef>

#include "formats/stream.h"

namespace {

// The colour lookup: an open-addressing hash of the target palette's colours,
// built once per call on the stack. A slot holds (colour << 8) | index; 0 is
// an empty slot. The colour of index 0 is never stored, since a colour that is
// absent also gives 0; that keeps every stored slot non-zero (black at index
// i > 0 is i) and lets an empty slot answer 0 for any colour, black included.
// Each colour is stored once, with its lowest index, so a lookup gives exactly
// the first match. A colour not in its home slot costs a mispredicted branch,
// so the table is sparse: 255 keys in 8192 slots (32 KiB) leave only a few
// percent of them displaced.
constexpr std::uint32_t kSlotMask = (std::uint32_t{1} << kColourSlotBits) - 1;
using ColourTable = std::array<std::uint32_t, std::size_t{1} << kColourSlotBits>;

inline std::uint32_t ColourAt(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16);
}

inline std::uint32_t SlotOf(std::uint32_t colour) {
  return (colour * 0x9E3779B1u) >> (32 - kColourSlotBits);
}

// First index of the table's palette holding colour, else 0.
inline std::uint8_t FindColour(const ColourTable& table, std::uint32_t colour) {
  for (std::uint32_t slot = SlotOf(colour);; slot = (slot + 1) & kSlotMask) {
    const std::uint32_t entry = table[slot];
    // The search ends at the colour or at an empty slot, whose low byte reads
    // as index 0: one test for both, so a picture mixing present and absent
    // colours does not defeat the branch predictor.
    if (((entry >> 8) == colour) | (entry == 0)) return static_cast<std::uint8_t>(entry);
  }
}

void BuildColourTable(const Palette& target, ColourTable& table) {
  table.fill(0);
  const std::uint32_t background = ColourAt(target.data());
  for (std::uint32_t index = 1; index < 256; ++index) {
    const std::uint32_t colour = ColourAt(target.data() + 3 * index);
    if (colour == background) continue;
    std::uint32_t slot = SlotOf(colour);
    bool seen = false;
    while (table[slot] != 0) {
      if ((table[slot] >> 8) == colour) {
        seen = true;  // an earlier index holds it already
        break;
      }
      slot = (slot + 1) & kSlotMask;
    }
    if (!seen) table[slot] = (colour << 8) | index;
  }
}

}  // namespace

std::uint32_t ColourHomeSlot(std::uint32_t colour) { return SlotOf(colour); }

int IsActFile(std::FILE* stream) { return StreamLength(stream) == kActFileBytes ? kPass : kFail; }

void ReadActPalette(Palette& palette, std::FILE* stream) {
  // Zeroed, so a file that shrank after the length test gives zeros, never
  // whatever the stack held.
  std::array<std::uint8_t, kPaletteBytes> scratch{};
  ReadBytes(stream, scratch.data(), scratch.size());
  for (std::size_t i = 0; i < 256; ++i) {
    const std::size_t from = 3 * (255 - i);
    palette[3 * i] = scratch[from];
    palette[3 * i + 1] = scratch[from + 1];
    palette[3 * i + 2] = scratch[from + 2];
  }
}

void RemapIndexed(const std::uint8_t* indices, std::uint8_t* out, const Palette& source,
                  const Palette& target, std::uint16_t width, std::uint16_t height) {
  const std::uint32_t count = std::uint32_t{width} * height;
  if (count == 0) return;
  ColourTable table;
  BuildColourTable(target, table);
  std::array<std::uint8_t, 256> to_target;
  for (std::size_t s = 0; s < 256; ++s) to_target[s] = FindColour(table, ColourAt(&source[3 * s]));
  for (std::uint32_t i = 0; i < count; ++i) out[i] = to_target[indices[i]];
}

void RemapRgb(const std::uint8_t* pixels, std::uint8_t* out, const Palette& target,
              std::uint16_t width, std::uint16_t height) {
  const std::uint32_t count = std::uint32_t{width} * height;
  if (count == 0) return;
  ColourTable table;
  BuildColourTable(target, table);
  // Sprites hold long runs of one colour; the last answer saves their lookups.
  std::uint32_t last_colour = ColourAt(pixels);
  std::uint8_t last_index = FindColour(table, last_colour);
  for (std::uint32_t i = 0; i < count; ++i, pixels += 3) {
    const std::uint32_t colour = ColourAt(pixels);
    if (colour != last_colour) {
      last_colour = colour;
      last_index = FindColour(table, colour);
    }
    out[i] = last_index;
  }
}
