#include "convert/palette.h"

#include <array>
#include <cstddef>
#include <new>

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

void RemapIndexedNotingMisses(const std::uint8_t* indices, std::uint8_t* out, const Palette& source,
                              const Palette& target, std::uint16_t width, std::uint16_t height,
                              IndexedMisses* misses) {
  *misses = IndexedMisses{};
  const std::uint32_t count = std::uint32_t{width} * height;
  if (count == 0) return;
  ColourTable table;
  BuildColourTable(target, table);
  const std::uint32_t background = ColourAt(target.data());
  // Each entry's index in target, with 0x100 set for an entry that misses:
  // one load a pixel gives both.
  std::array<std::uint16_t, 256> entry;
  unsigned any_missing = 0;
  for (std::size_t s = 0; s < 256; ++s) {
    const std::uint32_t colour = ColourAt(&source[3 * s]);
    const std::uint8_t index = FindColour(table, colour);
    entry[s] = static_cast<std::uint16_t>(index | (index == 0 && colour != background ? 0x100 : 0));
    any_missing |= entry[s];
  }
  if ((any_missing & 0x100) == 0) {
    for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(entry[indices[i]]);
    return;
  }
  const auto note = [&](std::uint32_t i) {
    const std::uint8_t v = indices[i];
    if ((entry[v] & 0x100) != 0 && misses->pixels[v]++ == 0) misses->first[v] = i;
  };
  // Eight pixels at a time; only a group holding a miss is looked at again.
  std::uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    unsigned flags = 0;
    for (std::uint32_t k = i; k < i + 8; ++k) {
      const std::uint16_t e = entry[indices[k]];
      out[k] = static_cast<std::uint8_t>(e);
      flags |= e;
    }
    if ((flags & 0x100) == 0) continue;
    for (std::uint32_t k = i; k < i + 8; ++k) note(k);
  }
  for (; i < count; ++i) {
    out[i] = static_cast<std::uint8_t>(entry[indices[i]]);
    note(i);
  }
}

namespace {

// At most one noted run per this many pixels: past it a picture's misses are
// mostly colours of their own, which a pass over the picture counts as cheaply.
constexpr std::uint32_t kPixelsPerMissRun = 8;

// Where the colour changes with noting on and a miss begins or ends: ends the
// current noted run and starts one for a miss at i, or gives up past limit.
__attribute__((noinline)) void NoteChange(MissRuns* misses, std::uint32_t i, bool miss,
                                          std::uint32_t colour, std::uint32_t limit, bool* in_miss,
                                          bool* noting) {
  if (*in_miss) misses->runs.back().length = i - misses->runs.back().start;
  *in_miss = miss;
  if (!miss) return;
  if (misses->runs.size() == limit) {
    *noting = *in_miss = false;
    misses->complete = false;
    misses->runs = {};
    return;
  }
  const std::uint32_t rgb = ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
  misses->runs.push_back({i, 0, rgb});
}

// The colour of a pixel of kStep bytes, red first or (kBgr) blue first.
template <std::size_t kStep, bool kBgr>
inline std::uint32_t PixelColour(const std::uint8_t* p) {
  if constexpr (kBgr) {
    return static_cast<std::uint32_t>(p[2]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[0]) << 16);
  } else {
    return ColourAt(p);
  }
}

// The matching loop of RemapRgb over rows of width pixels, row y at top +
// y * stride, into out in scan order; with kNote, also notes its misses in
// misses. Only a change of colour can begin or end a miss, so runs cost
// nothing more.
template <bool kNote, std::size_t kStep, bool kBgr>
void MatchRows(const std::uint8_t* top, std::ptrdiff_t stride, std::uint32_t width,
               std::uint32_t rows, std::uint8_t* out, const Palette& target, MissRuns* misses) {
  ColourTable table;
  BuildColourTable(target, table);
  const std::uint32_t count = width * rows;
  // Sprites hold long runs of one colour; the last answer saves their lookups.
  std::uint32_t last_colour = PixelColour<kStep, kBgr>(top);
  std::uint8_t last_index = FindColour(table, last_colour);
  [[maybe_unused]] const std::uint32_t background = ColourAt(target.data());
  [[maybe_unused]] const std::uint32_t limit = count / kPixelsPerMissRun + 64;
  [[maybe_unused]] bool noting = true;
  [[maybe_unused]] bool in_miss = false;  // the current run is a noted miss
  if constexpr (kNote) {
    const bool miss = last_index == 0 && last_colour != background;
    if (miss) NoteChange(misses, 0, true, last_colour, limit, &in_miss, &noting);
  }
  std::uint32_t i = 0;
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint8_t* pixels = top + static_cast<std::ptrdiff_t>(y) * stride;
    for (const std::uint32_t row_end = i + width; i < row_end; ++i, pixels += kStep) {
      const std::uint32_t colour = PixelColour<kStep, kBgr>(pixels);
      if (colour != last_colour) {
        last_colour = colour;
        last_index = FindColour(table, colour);
        if constexpr (kNote) {
          const bool miss = (last_index == 0) & (colour != background);
          if ((miss | in_miss) & noting) {
            NoteChange(misses, i, miss, colour, limit, &in_miss, &noting);
          }
        }
      }
      out[i] = last_index;
    }
  }
  if constexpr (kNote) {
    if (in_miss) misses->runs.back().length = count - misses->runs.back().start;
  }
}

template <bool kNote>
void MatchRgb(const std::uint8_t* pixels, std::uint8_t* out, const Palette& target,
              std::uint32_t count, MissRuns* misses) {
  MatchRows<kNote, 3, false>(pixels, 0, count, 1, out, target, misses);
}

// MatchRows on rows of blue, green, red in pixels of step bytes.
template <bool kNote>
void MatchBgr(const std::uint8_t* top, std::ptrdiff_t stride, std::size_t step, std::uint32_t width,
              std::uint32_t rows, std::uint8_t* out, const Palette& target, MissRuns* misses) {
  if (step == 4) {
    MatchRows<kNote, 4, true>(top, stride, width, rows, out, target, misses);
  } else {
    MatchRows<kNote, 3, true>(top, stride, width, rows, out, target, misses);
  }
}

}  // namespace

void RemapRgb(const std::uint8_t* pixels, std::uint8_t* out, const Palette& target,
              std::uint16_t width, std::uint16_t height) {
  const std::uint32_t count = std::uint32_t{width} * height;
  if (count == 0) return;
  MatchRgb<false>(pixels, out, target, count, nullptr);
}

void RemapRgbNotingMisses(const std::uint8_t* pixels, std::uint8_t* out, const Palette& target,
                          std::uint16_t width, std::uint16_t height, MissRuns* misses) {
  misses->runs.clear();
  misses->complete = true;
  const std::uint32_t count = std::uint32_t{width} * height;
  if (count == 0) return;
  try {
    MatchRgb<true>(pixels, out, target, count, misses);
  } catch (const std::bad_alloc&) {
    // The noting stopped; the matching is finished without it.
    misses->runs = {};
    misses->complete = false;
    MatchRgb<false>(pixels, out, target, count, nullptr);
  }
}

void RemapBgrRows(const std::uint8_t* top, std::ptrdiff_t stride, std::size_t step,
                  std::uint8_t* out, const Palette& target, std::uint16_t width,
                  std::uint16_t height, MissRuns* misses) {
  if (misses != nullptr) {
    misses->runs.clear();
    misses->complete = true;
  }
  if (std::uint32_t{width} * height == 0) return;
  if (misses == nullptr) {
    MatchBgr<false>(top, stride, step, width, height, out, target, nullptr);
    return;
  }
  try {
    MatchBgr<true>(top, stride, step, width, height, out, target, misses);
  } catch (const std::bad_alloc&) {
    misses->runs = {};
    misses->complete = false;
    MatchBgr<false>(top, stride, step, width, height, out, target, nullptr);
  }
}

Palette GreyRamp() {
  Palette p{};
  for (int i = 0; i < 256; ++i) {
    p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = static_cast<std::uint8_t>(i);
  }
  return p;
}
