#include "convert/palette.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "formats/bytes.h"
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

// A 24-bit colour with its low and high bytes swapped: the matchers' colour
// (red in the low byte) as 0xRRGGBB, or blue-first stored bytes as the
// matchers' colour.
inline std::uint32_t SwapRedBlue(std::uint32_t colour) {
  return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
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

namespace {

// Whether row y of a picture of width repeats row y - 1.
inline bool RepeatsRowAbove(const std::uint8_t* pixels, std::size_t row_bytes, std::uint32_t y) {
  return y > 0 && std::memcmp(pixels, pixels - row_bytes, row_bytes) == 0;
}

}  // namespace

void RemapIndexed(const std::uint8_t* indices, std::uint8_t* out, const Palette& source,
                  const Palette& target, std::uint16_t width, std::uint16_t height) {
  if (std::uint32_t{width} * height == 0) return;
  ColourTable table;
  BuildColourTable(target, table);
  std::array<std::uint8_t, 256> to_target;
  for (std::size_t s = 0; s < 256; ++s) to_target[s] = FindColour(table, ColourAt(&source[3 * s]));
  // A row the same as the one above it takes that row's indices again.
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t start = std::size_t{y} * width;
    if (RepeatsRowAbove(indices + start, width, y)) {
      std::memcpy(out + start, out + start - width, width);
      continue;
    }
#pragma GCC unroll 8
    for (std::size_t i = start; i < start + width; ++i) out[i] = to_target[indices[i]];
  }
}

void RemapIndexedNotingMisses(const std::uint8_t* indices, std::uint8_t* out, const Palette& source,
                              const Palette& target, std::uint16_t width, std::uint16_t height,
                              IndexedMisses* misses) {
  *misses = IndexedMisses{};
  if (std::uint32_t{width} * height == 0) return;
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
    RemapIndexed(indices, out, source, target, width, height);
    return;
  }
  // The entries of the miss pixels of the last row matched, to be counted
  // again for each row that repeats it.
  std::vector<std::uint8_t> row_misses(width);
  std::uint32_t row_missed = 0;
  // Pixel i, of entry v, misses.
  const auto note_miss = [&](std::uint32_t i, std::uint8_t v) {
    if (misses->pixels[v]++ == 0) misses->first[v] = i;
    row_misses[row_missed++] = v;
  };
  // Rows since the last one matched that repeat it: its misses are added
  // for all of them at once.
  std::uint32_t repeats = 0;
  const auto add_repeats = [&] {
    for (std::uint32_t k = 0; k < row_missed; ++k) misses->pixels[row_misses[k]] += repeats;
    repeats = 0;
  };
  // A target index no entry that matches goes to, when there is one (there
  // is unless the source's matching entries reach 255 of them): the missing
  // entries go to it first, so a row is matched in the plain loop and its
  // misses are found as that index, eight bytes at a time, and set to 0.
  std::array<bool, 256> taken{};
  for (std::size_t s = 0; s < 256; ++s) {
    if ((entry[s] & 0x100) == 0) taken[entry[s] & 0xFF] = true;
  }
  std::size_t spare = 1;
  while (spare < 256 && taken[spare]) ++spare;
  std::array<std::uint8_t, 256> to_target;
  for (std::size_t s = 0; s < 256; ++s) {
    to_target[s] = static_cast<std::uint8_t>((entry[s] & 0x100) != 0 ? spare : entry[s]);
  }
  const std::uint64_t spare_8 = (spare & 0xFF) * 0x0101010101010101u;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t start = y * std::uint32_t{width};
    const std::uint32_t end = start + width;
    if (RepeatsRowAbove(indices + start, width, y)) {
      std::memcpy(out + start, out + start - width, width);
      ++repeats;
      continue;
    }
    if (repeats != 0) add_repeats();
    row_missed = 0;
    if (spare < 256) {
#pragma GCC unroll 8
      for (std::uint32_t i = start; i < end; ++i) out[i] = to_target[indices[i]];
      std::uint32_t i = start;
      for (; end - i >= 8; i += 8) {
        // The high bit of each byte that is the spare index, exactly.
        const std::uint64_t x = LoadLe64(out + i) ^ spare_8;
        std::uint64_t found =
            ~(((x & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | x | 0x7F7F7F7F7F7F7F7Fu);
        for (; found != 0; found &= found - 1) {
          const auto k = static_cast<std::uint32_t>(__builtin_ctzll(found) / 8);
          out[i + k] = 0;
          note_miss(i + k, indices[i + k]);
        }
      }
      for (; i < end; ++i) {
        if (out[i] != spare) continue;
        out[i] = 0;
        note_miss(i, indices[i]);
      }
      continue;
    }
    // No index to spare (every one from 1 to 255 matches an entry): pixel by
    // pixel.
    for (std::uint32_t i = start; i < end; ++i) {
      const std::uint16_t e = entry[indices[i]];
      out[i] = static_cast<std::uint8_t>(e);
      if ((e & 0x100) != 0) note_miss(i, indices[i]);
    }
  }
  if (repeats != 0) add_repeats();
}

namespace {

// At most one counted colour per this many pixels, and never more than
// kMaxCountedColours: past that a picture's misses are mostly colours of their
// own, which a pass over the picture counts as cheaply.
constexpr std::uint32_t kPixelsPerCountedColour = 8;
constexpr std::uint32_t kMaxCountedColours = std::uint32_t{1} << 16;

std::uint32_t CountedColourLimit(std::uint32_t pixels) {
  return std::min(pixels / kPixelsPerCountedColour + 64, kMaxCountedColours);
}

// Recent colours that missed and their slots, at a hash of the colour, so
// that most misses cost no search and no branch. An entry of index 0's colour
// is empty (that colour never misses); all are emptied when the table grows.
constexpr std::size_t kMissCacheBits = 6;
struct MissCache {
  std::array<std::uint32_t, std::size_t{1} << kMissCacheBits> colour;
  std::array<ColourSlot*, std::size_t{1} << kMissCacheBits> slot;
};

inline std::size_t MissCacheAt(std::uint32_t colour) {
  return (colour * 0x9E3779B1u) >> (32 - kMissCacheBits);
}

// A miss of colour (as the matcher packs it), not in the cache, begins at
// offset: the slot its run adds to, now cached, or null when counting stops
// here for too many colours.
__attribute__((noinline)) ColourSlot* StartMiss(MissCounts* misses, MissCache* cache,
                                                std::uint32_t colour, std::uint32_t offset,
                                                std::uint32_t limit, std::uint32_t background) {
  const std::uint32_t rgb = SwapRedBlue(colour);
  ColourCounts& table = misses->table;
  if (table.used >= limit && table.Find(rgb) == nullptr) {
    misses->complete = false;
    misses->table = ColourCounts{};
    cache->colour.fill(background);
    return nullptr;
  }
  const ColourSlot* before = table.slots.data();
  ColourSlot* slot = table.Slot(rgb, offset);
  if (table.slots.data() != before) cache->colour.fill(background);
  const std::size_t at = MissCacheAt(colour);
  cache->colour[at] = colour;
  cache->slot[at] = slot;
  return slot;
}

// A pixel's three bytes as stored, the first in the low byte: one load of
// four bytes where the pixel has a fourth or another pixel follows it in its
// row (kWide), else three.
template <bool kWide>
inline std::uint32_t StoredAt(const std::uint8_t* p) {
  if constexpr (kWide) {
    return LoadLe32(p) & 0xFFFFFF;
  } else {
    return ColourAt(p);
  }
}

// The matchers' colour (red in the low byte) of stored bytes, red first or
// (kBgr) blue first.
template <bool kBgr>
inline std::uint32_t ColourOfStored(std::uint32_t stored) {
  if constexpr (kBgr) {
    return SwapRedBlue(stored);
  } else {
    return stored;
  }
}

// A run of misses in the last row matched: its colour's slot and length.
struct RowMiss {
  ColourSlot* slot = nullptr;
  std::uint32_t pixels = 0;
};

// The matching loop of RemapRgb over rows of width pixels of kStep bytes, row
// y at top + y * stride, into out in scan order; with kNote, also adds its
// misses to misses, their offsets from offset on. Only a change of colour can
// begin or end a miss, so a run of misses costs one count. A row the same as
// the one above it, as sprite rows often are, takes that row's indices and
// misses again.
template <bool kNote, std::size_t kStep, bool kBgr>
void MatchRows(const std::uint8_t* top, std::ptrdiff_t stride, std::uint32_t width,
               std::uint32_t rows, std::uint8_t* out, const Palette& target, MissCounts* misses,
               std::uint32_t offset) {
  ColourTable table;
  BuildColourTable(target, table);
  const std::uint32_t count = width * rows;
  // Sprites hold long runs of one colour; the last answer saves their lookups.
  std::uint32_t last_stored = StoredAt<false>(top);
  std::uint32_t last_colour = ColourOfStored<kBgr>(last_stored);
  std::uint8_t last_index = FindColour(table, last_colour);
  [[maybe_unused]] const std::uint32_t background = ColourAt(target.data());
  [[maybe_unused]] const std::uint32_t limit = CountedColourLimit(offset + count);
  [[maybe_unused]] bool noting = misses != nullptr && misses->complete;
  // The slot the current run adds to: a miss's, or none's, which takes the
  // runs of every other colour, so that ending a run needs no test.
  [[maybe_unused]] ColourSlot none;
  [[maybe_unused]] ColourSlot* run = &none;
  [[maybe_unused]] std::uint32_t run_start = 0;
  [[maybe_unused]] MissCache cache;
  // The runs of misses of the last row matched (a row ends at most width
  // runs), listed once rows have been seen to repeat (recording); one past the
  // last is written and not counted when a run is not a miss. listed: the
  // list is of the last row matched, and the table did not grow meanwhile (its
  // slots would have moved).
  [[maybe_unused]] std::vector<RowMiss> row_misses(kNote ? std::size_t{width} + 1 : 0);
  [[maybe_unused]] std::size_t row_missed = 0;
  [[maybe_unused]] bool recording = false;
  [[maybe_unused]] bool listed = false;
  if constexpr (kNote) {
    cache.colour.fill(background);
    if (noting && last_index == 0 && last_colour != background) {
      ColourSlot* const slot = StartMiss(misses, &cache, last_colour, offset, limit, background);
      noting = slot != nullptr;
      run = noting ? slot : &none;
    }
  }
  std::uint32_t i = 0;
  // Ends the current run at i: its pixels are counted, and listed for the row
  // when recording. Both always inlined: called for every pixel, they are the
  // loop.
  const auto end_run = [&]() __attribute__((always_inline)) {
    const std::uint32_t pixels = i - run_start;
    run->count += pixels;
    if (recording) {
      row_misses[row_missed] = {run, pixels};
      row_missed += run != &none ? 1 : 0;
    }
    run_start = i;
  };
  const auto match = [&](std::uint32_t stored) __attribute__((always_inline)) {
    if (stored != last_stored) {
      last_stored = stored;
      last_colour = ColourOfStored<kBgr>(stored);
      last_index = FindColour(table, last_colour);
      if constexpr (kNote) {
        end_run();
        // Without a branch unless the colour is a miss the cache lacks.
        const bool miss = (last_index == 0) & (last_colour != background) & noting;
        const std::size_t at = MissCacheAt(last_colour);
        const bool cached = cache.colour[at] == last_colour;
        ColourSlot* const slot = cache.slot[at];
        run = (miss & cached) ? slot : &none;
        if (miss & !cached) {
          ColourSlot* const started =
              StartMiss(misses, &cache, last_colour, offset + i, limit, background);
          noting = started != nullptr;
          run = noting ? started : &none;
        }
      }
    }
    out[i] = last_index;
  };
  // Rows since the last one matched (at last_row, its indices from
  // last_start) that repeat it: its misses are added for all of them at once,
  // before the table can grow again; from its list, or found again in it. Its
  // colours are in the table already, so nothing grows.
  [[maybe_unused]] std::uint32_t repeats = 0;
  [[maybe_unused]] const std::uint8_t* last_row = top;
  [[maybe_unused]] std::uint32_t last_start = 0;
  const auto add_repeats = [&] {
    if (listed) {
      for (std::size_t k = 0; k < row_missed; ++k) {
        row_misses[k].slot->count += row_misses[k].pixels * repeats;
      }
      repeats = 0;
      return;
    }
    const std::uint8_t* p = last_row;
    for (std::uint32_t x = 0; x < width;) {
      if (out[last_start + x] != 0) {
        ++x;
        p += kStep;
        continue;
      }
      const std::uint32_t stored = StoredAt<false>(p);
      std::uint32_t end = x + 1;
      const std::uint8_t* q = p + kStep;
      while (end < width && out[last_start + end] == 0 && StoredAt<false>(q) == stored) {
        ++end;
        q += kStep;
      }
      const std::uint32_t colour = ColourOfStored<kBgr>(stored);
      if (colour != background) {
        misses->table.Slot(SwapRedBlue(colour), 0)->count += (end - x) * repeats;
      }
      x = end;
      p = q;
    }
    repeats = 0;
  };
  const std::size_t row_bytes = std::size_t{width} * kStep;
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint8_t* pixels = top + static_cast<std::ptrdiff_t>(y) * stride;
    if (y > 0 && (!kNote || noting) && std::memcmp(pixels, pixels - stride, row_bytes) == 0) {
      std::memcpy(out + i, out + i - width, width);
      i += width;
      run_start = i;
      ++repeats;
      recording = true;
      continue;
    }
    [[maybe_unused]] const ColourSlot* slots_before = nullptr;
    [[maybe_unused]] bool recorded = false;
    if constexpr (kNote) {
      if (repeats != 0 && noting) add_repeats();
      repeats = 0;
      row_missed = 0;
      slots_before = misses->table.slots.data();
      recorded = recording;
      last_row = pixels;
      last_start = i;
    }
    // Every pixel but a row's last has bytes after it to load four at once.
    for (const std::uint32_t last = i + width - 1; i < last; ++i, pixels += kStep) {
      match(StoredAt<true>(pixels));
    }
    match(StoredAt<kStep == 4>(pixels));
    ++i;
    if constexpr (kNote) {
      end_run();
      listed = recorded && misses->table.slots.data() == slots_before;
    }
  }
  if constexpr (kNote) {
    if (repeats != 0 && noting) add_repeats();
  }
}

template <bool kNote>
void MatchRgb(const std::uint8_t* pixels, std::uint8_t* out, const Palette& target,
              std::uint32_t width, std::uint32_t rows, MissCounts* misses, std::uint32_t offset) {
  MatchRows<kNote, 3, false>(pixels, static_cast<std::ptrdiff_t>(3 * width), width, rows, out,
                             target, misses, offset);
}

// MatchRows on rows of blue, green, red in pixels of step bytes.
template <bool kNote>
void MatchBgr(const std::uint8_t* top, std::ptrdiff_t stride, std::size_t step, std::uint32_t width,
              std::uint32_t rows, std::uint8_t* out, const Palette& target, MissCounts* misses) {
  if (step == 4) {
    MatchRows<kNote, 4, true>(top, stride, width, rows, out, target, misses, 0);
  } else {
    MatchRows<kNote, 3, true>(top, stride, width, rows, out, target, misses, 0);
  }
}

}  // namespace

void RemapRgb(const std::uint8_t* pixels, std::uint8_t* out, const Palette& target,
              std::uint16_t width, std::uint16_t height) {
  if (std::uint32_t{width} * height == 0) return;
  MatchRgb<false>(pixels, out, target, width, height, nullptr, 0);
}

void RemapRgbNotingMisses(const std::uint8_t* pixels, std::uint8_t* out, const Palette& target,
                          std::uint16_t width, std::uint16_t height, MissCounts* misses,
                          std::uint32_t offset) {
  if (std::uint32_t{width} * height == 0) return;
  try {
    MatchRgb<true>(pixels, out, target, width, height, misses, offset);
  } catch (const std::bad_alloc&) {
    // The counting stopped; the matching is finished without it.
    *misses = MissCounts{};
    misses->complete = false;
    MatchRgb<false>(pixels, out, target, width, height, nullptr, 0);
  }
}

void RemapBgrRows(const std::uint8_t* top, std::ptrdiff_t stride, std::size_t step,
                  std::uint8_t* out, const Palette& target, std::uint16_t width,
                  std::uint16_t height, MissCounts* misses) {
  if (std::uint32_t{width} * height == 0) return;
  if (misses == nullptr) {
    MatchBgr<false>(top, stride, step, width, height, out, target, nullptr);
    return;
  }
  try {
    MatchBgr<true>(top, stride, step, width, height, out, target, misses);
  } catch (const std::bad_alloc&) {
    *misses = MissCounts{};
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
