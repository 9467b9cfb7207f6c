#include "convert/palette.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "formats/bytes.h"
#include "formats/stream.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The table of the palette this thread matched to last. A batch matches every
// picture to one palette, in strips; building the table (32 KiB cleared, then
// filled) costs more than matching many a sprite.
const ColourTable& ColourTableFor(const Palette& target) {
  struct Built {
    Palette palette{};
    ColourTable table{};
    bool built = false;
  };
  thread_local Built last;
  if (!last.built || last.palette != target) {
    BuildColourTable(target, last.table);
    last.palette = target;
    last.built = true;
  }
  return last.table;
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

// Bit k set when byte k of the 64 at p is v.
inline std::uint64_t BytesEqualTo(const std::uint8_t* p, std::uint8_t v) {
  std::uint64_t bits = 0;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(static_cast<char>(v));
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto equal = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, needle)));
    bits |= std::uint64_t{equal & 0xFFFF} << (16 * k);
  }
#else
  for (int k = 0; k < 64; ++k) bits |= std::uint64_t{p[k] == v} << k;
#endif
  return bits;
}

// The rows from the one at row on (of row_bytes, stride apart, rows of them
// in all) that are the same as it, itself included. Sprite rows often repeat
// the row above: such rows take the first one's indices, and its misses count
// once for each.
inline std::uint32_t SameRows(const std::uint8_t* row, std::ptrdiff_t stride, std::size_t row_bytes,
                              std::uint32_t rows) {
  std::uint32_t same = 1;
  while (same < rows &&
         std::memcmp(row + stride * static_cast<std::ptrdiff_t>(same), row, row_bytes) == 0) {
    ++same;
  }
  return same;
}

// Copies the indices of the row at out to the same - 1 rows after it.
inline void RepeatRow(std::uint8_t* out, std::size_t width, std::uint32_t same) {
  for (std::uint32_t k = 1; k < same; ++k) std::memcpy(out + k * width, out, width);
}

// Keeps GCC from vectorising a loop of table lookups: eight loads of the
// table a step beat building vectors of them byte by byte.
#if defined(__GNUC__) && !defined(__clang__)
#define QV_SCALAR_LOOKUPS __attribute__((optimize("no-tree-vectorize")))
#else
#define QV_SCALAR_LOOKUPS
#endif

// out[i] = to_target[indices[i]] for a row of width pixels.
QV_SCALAR_LOOKUPS inline void MapRow(const std::uint8_t* indices, std::uint8_t* out,
                                     const std::array<std::uint8_t, 256>& to_target,
                                     std::size_t width) {
#pragma GCC unroll 8
  for (std::size_t i = 0; i < width; ++i) out[i] = to_target[indices[i]];
}

// out[i] = to_target[indices[i]], a row the same as the one above taking its
// indices again.
void MapIndices(const std::uint8_t* indices, std::uint8_t* out,
                const std::array<std::uint8_t, 256>& to_target, std::uint16_t width,
                std::uint16_t height) {
  for (std::uint32_t y = 0; y < height;) {
    const std::size_t start = std::size_t{y} * width;
    const std::uint32_t same = SameRows(indices + start, width, width, height - y);
    MapRow(indices + start, out + start, to_target, width);
    RepeatRow(out + start, width, same);
    y += same;
  }
}

}  // namespace

void TargetIndices(const Palette& source, const Palette& target,
                   std::array<std::uint8_t, 256>* to_target) {
  const ColourTable& table = ColourTableFor(target);
  for (std::size_t s = 0; s < 256; ++s) {
    (*to_target)[s] = FindColour(table, ColourAt(&source[3 * s]));
  }
}

void MapIndexRow(const std::uint8_t* indices, std::uint8_t* out,
                 const std::array<std::uint8_t, 256>& to_target, std::size_t width) {
  MapRow(indices, out, to_target, width);
}

void RemapIndexed(const std::uint8_t* indices, std::uint8_t* out, const Palette& source,
                  const Palette& target, std::uint16_t width, std::uint16_t height) {
  if (std::uint32_t{width} * height == 0) return;
  std::array<std::uint8_t, 256> to_target;
  TargetIndices(source, target, &to_target);
  MapIndices(indices, out, to_target, width, height);
}

void RemapIndexedNotingMisses(const std::uint8_t* indices, std::uint8_t* out, const Palette& source,
                              const Palette& target, std::uint16_t width, std::uint16_t height,
                              IndexedMisses* misses) {
  *misses = IndexedMisses{};
  if (std::uint32_t{width} * height == 0) return;
  const ColourTable& table = ColourTableFor(target);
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
  std::array<std::uint8_t, 256> to_target;
  if ((any_missing & 0x100) == 0) {
    for (std::size_t s = 0; s < 256; ++s) to_target[s] = static_cast<std::uint8_t>(entry[s]);
    MapIndices(indices, out, to_target, width, height);
    return;
  }
  // Counted here, where no store to out can alias them, and a picture has
  // fewer than 2^32 pixels.
  std::array<std::uint32_t, 256> pixels{};
  std::array<std::uint32_t, 256> first{};
  // Pixel i, of entry v, misses, in a row that stands for same rows.
  std::uint32_t same = 1;
  const auto note_miss = [&](std::uint32_t i, std::uint8_t v) __attribute__((always_inline)) {
    if (pixels[v] == 0) first[v] = i;
    pixels[v] += same;
  };
  // A target index no entry that matches goes to, when there is one (there
  // is unless the source's matching entries reach 255 of them): the missing
  // entries go to it first, so a row is matched in the plain loop and its
  // misses are found as that index, many bytes at a time, and set to 0.
  std::array<bool, 256> taken{};
  for (std::size_t s = 0; s < 256; ++s) {
    if ((entry[s] & 0x100) == 0) taken[entry[s] & 0xFF] = true;
  }
  std::size_t spare = 1;
  while (spare < 256 && taken[spare]) ++spare;
  for (std::size_t s = 0; s < 256; ++s) {
    to_target[s] = static_cast<std::uint8_t>((entry[s] & 0x100) != 0 ? spare : entry[s]);
  }
  for (std::uint32_t y = 0; y < height; y += same) {
    const std::uint32_t start = y * std::uint32_t{width};
    const std::uint32_t end = start + width;
    same = SameRows(indices + start, width, width, height - y);
    if (spare < 256) {
      MapRow(indices + start, out + start, to_target, width);
      const auto spare_index = static_cast<std::uint8_t>(spare);
      // The misses of 64 pixels at a time as bits: their loop mispredicts
      // once for the 64, where a test of each eight bytes would for most
      // groups. A row's last few pixels are tested from a copy padded with
      // 0, which is never the spare index.
      for (std::uint32_t i = start; i < end; i += 64) {
        std::uint64_t found = 0;
        if (end - i >= 64) {
          found = BytesEqualTo(out + i, spare_index);
        } else {
          std::array<std::uint8_t, 64> tail{};
          std::memcpy(tail.data(), out + i, end - i);
          found = BytesEqualTo(tail.data(), spare_index);
        }
        for (; found != 0; found &= found - 1) {
          const auto k = i + static_cast<std::uint32_t>(__builtin_ctzll(found));
          out[k] = 0;
          note_miss(k, indices[k]);
        }
      }
    } else {
      // No index to spare (every one from 1 to 255 matches an entry): pixel
      // by pixel.
      for (std::uint32_t i = start; i < end; ++i) {
        const std::uint16_t e = entry[indices[i]];
        out[i] = static_cast<std::uint8_t>(e);
        if ((e & 0x100) != 0) note_miss(i, indices[i]);
      }
    }
    RepeatRow(out + start, width, same);
  }
  for (std::size_t v = 0; v < 256; ++v) {
    misses->pixels[v] = pixels[v];
    misses->first[v] = first[v];
  }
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

// Recent colours that missed and their slots in the MissCounts table (for the
// colours the matcher's own table does not keep), at a hash of the colour, so
// that most runs of them cost no search of that table. An entry of index 0's
// colour is empty (that colour never misses); all are emptied when the table
// grows.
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

// Where a row's colour changes among its pixels first to last - 1 (at most
// 64 of them): bit k is set when pixel first + k differs from the pixel
// before it in its three colour bytes (a fourth byte of kStep 4 is not
// compared); pixel 0 has no bit. Reads only the row's bytes up to last's.
// Found 16 pixels at a time, so that the matcher visits runs rather than
// pixels and mispredicts no branch on a change of colour.
template <std::size_t kStep>
std::uint64_t ColourChanges(const std::uint8_t* pixels, std::uint32_t first, std::uint32_t last) {
  const auto changed = [&](std::uint32_t x) {
    return StoredAt<false>(pixels + x * kStep) != StoredAt<false>(pixels + (x - 1) * kStep);
  };
  std::uint64_t bits = 0;
  std::uint32_t x = first;
#if defined(__SSE2__)
  // Groups of 16 from pixel 16 on, each against the 16 pixels one before it.
  for (; x < 16 && x < last; ++x) bits |= std::uint64_t{x != 0 && changed(x)} << (x - first);
  for (; x + 16 <= last; x += 16) {
    const std::uint8_t* here = pixels + std::size_t{x} * kStep;
    const std::uint8_t* before = here - kStep;
    std::uint64_t group = 0;
    if constexpr (kStep == 3) {
      // One bit a byte, then a bit a pixel where any of its three differ,
      // gathered from every third bit into 16.
      std::uint64_t equal = 0;
      for (int k = 0; k < 3; ++k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here + 16 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + 16 * k));
        equal |= static_cast<std::uint64_t>(
                     static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))))
                 << (16 * k);
      }
      std::uint64_t d = ~equal & 0xFFFFFFFFFFFFu;
      d = (d | (d >> 1) | (d >> 2)) & 0x249249249249u;
      d = (d | (d >> 2)) & 0x0C30C30C30C3u;
      d = (d | (d >> 4)) & 0x00F00F00F00Fu;
      d = (d | (d >> 8)) & 0x0000FF0000FFu;
      group = (d | (d >> 16)) & 0xFFFFu;
    } else {
      const __m128i colour_bytes = _mm_set1_epi32(0x00FFFFFF);
      std::uint32_t equal = 0;
      for (int k = 0; k < 4; ++k) {
        const __m128i a = _mm_and_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(here + 16 * k)), colour_bytes);
        const __m128i b = _mm_and_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + 16 * k)), colour_bytes);
        equal |=
            static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b))))
            << (4 * k);
      }
      group = ~equal & 0xFFFFu;
    }
    bits |= group << (x - first);
  }
#endif
  for (; x < last; ++x) bits |= std::uint64_t{x != 0 && changed(x)} << (x - first);
  return bits;
}

// Changes among a row's 64 pixels from which each pixel is looked up: a lookup
// costs less than a run's fill from about this many.
constexpr int kDenseChanges = 24;

// The bits set in v, without the instruction x86-64's baseline lacks.
inline int CountBits(std::uint64_t v) {
  v -= (v >> 1) & 0x5555555555555555u;
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((v * 0x0101010101010101u) >> 56);
}

// Sets length bytes at at to value, with room bytes free from at (room >=
// length): stores of 16 bytes where the room allows, which may write past the
// run into bytes the runs after it overwrite.
inline void FillRun(std::uint8_t* at, std::size_t length, std::size_t room, std::uint8_t value) {
  if (((length + 15) & ~std::size_t{15}) > room) {
    std::memset(at, value, length);
    return;
  }
  const std::uint64_t pattern = value * std::uint64_t{0x0101010101010101u};
  for (std::size_t k = 0; k < length; k += 16) {
    std::memcpy(at + k, &pattern, 8);
    std::memcpy(at + k + 8, &pattern, 8);
  }
}

// Colours that missed, kept in the matcher's own colour table at the empty
// slot where the search for them ended, as (colour << 8) with index 0: a
// later run of the colour is found by the same search, with its count at the
// same slot. Black, which that entry cannot hold, and colours past the first
// kMaxKeptMisses go to the MissCounts table through the cache.
constexpr std::uint32_t kMaxKeptMisses = 512;

struct KeptMiss {
  std::uint32_t slot;   // of the colour table
  std::uint32_t count;  // pixels counted since the last flush
  std::uint32_t first;  // offset in scan order of the colour's first pixel
};

struct KeptMisses {
  // By slot of the colour table: the colour's place in miss, set when it is
  // kept and read only for a slot that holds a kept colour.
  std::array<std::uint16_t, std::size_t{1} << kColourSlotBits> at;
  std::array<KeptMiss, kMaxKeptMisses> miss;
  std::uint32_t kept = 0;
  // Kept colours that misses->table did not hold when they were kept.
  std::uint32_t new_colours = 0;
};

// Adds the kept counts to misses and zeroes them. May throw std::bad_alloc.
void FlushKeptMisses(const ColourTable& table, KeptMisses* kept, MissCounts* misses) {
  misses->table.Reserve(misses->table.used + kept->kept);
  for (std::uint32_t k = 0; k < kept->kept; ++k) {
    KeptMiss& miss = kept->miss[k];
    if (miss.count == 0) continue;
    const std::uint32_t rgb = SwapRedBlue(table[miss.slot] >> 8);
    misses->table.Slot(rgb, miss.first)->count += miss.count;
    miss.count = 0;
  }
  kept->new_colours = 0;
}

// The matching loop of RemapRgb over rows of width pixels of kStep bytes, row
// y at top + y * stride, into out in scan order; with kNote, also adds its
// misses to misses, their offsets from offset on. Only a change of colour can
// begin a run of misses: the loop only notes where such runs begin, and after
// the row each is measured and counted once.
template <bool kNote, std::size_t kStep, bool kBgr>
void MatchRows(const std::uint8_t* top, std::ptrdiff_t stride, std::uint32_t width,
               std::uint32_t rows, std::uint8_t* out, const Palette& target, MissCounts* misses,
               std::uint32_t offset) {
  // The count keeps its misses in the table as it goes: it takes a copy.
  std::conditional_t<kNote, ColourTable, const ColourTable&> table = ColourTableFor(target);
  const std::uint32_t count = width * rows;
  const std::uint32_t background = ColourAt(target.data());
  [[maybe_unused]] const std::uint32_t limit = CountedColourLimit(offset + count);
  [[maybe_unused]] bool noting = kNote && misses != nullptr && misses->complete;
  // Where the runs of misses of the row being matched begin. A change to a
  // colour that is no miss writes one past the last and does not count it.
  [[maybe_unused]] const auto starts =
      std::make_unique_for_overwrite<std::uint32_t[]>(kNote ? width : 0);
  // One past the last run noted in starts.
  [[maybe_unused]] std::uint32_t* started = starts.get();
  [[maybe_unused]] MissCache cache;
  [[maybe_unused]] KeptMisses kept;
  if constexpr (kNote) cache.colour.fill(background);
  std::uint32_t i = 0;
  // Matches the row at pixels into out from i on, 64 pixels at a time: one
  // lookup a run of one colour, or where the colour changes too often for
  // that to pay, one a pixel; with kStarts, noting where its runs of misses
  // begin.
  const auto match_row = [&]<bool kStarts>(const std::uint8_t* pixels) {
    if constexpr (kStarts) started = starts.get();
    std::uint8_t* const row = out + i;
    // The run that goes on into the pixels being matched, and its index.
    std::uint32_t start = 0;
    std::uint8_t index = 0;
    // Looks up the colour of the run starting at pixel x.
    const auto look_up = [&](std::uint32_t x) __attribute__((always_inline)) {
      const std::uint32_t colour = ColourOfStored<kBgr>(StoredAt<false>(pixels + x * kStep));
      index = FindColour(table, colour);
      if constexpr (kStarts) {
        *started = i + x;
        started += ((index == 0) & (colour != background)) ? 1 : 0;
      }
    };
    look_up(0);
    // Whether the last 64 were noise: the next are then matched a pixel at a
    // time without finding their runs first.
    bool dense = false;
    for (std::uint32_t first = 0; first < width; first += 64) {
      const std::uint32_t last = std::min(first + 64, width);
      std::uint64_t bits = 0;
      if (dense || CountBits(bits = ColourChanges<kStep>(pixels, first, last)) >= kDenseChanges) {
        FillRun(row + start, first - start, width - start, index);
        std::uint32_t before = StoredAt<false>(pixels + (first == 0 ? 0 : first - 1) * kStep);
        int changes = 0;
        const auto look_up_each = [&]<bool kWide>(std::uint32_t x) __attribute__((always_inline)) {
          const std::uint32_t stored = StoredAt<kWide>(pixels + x * kStep);
          const std::uint32_t colour = ColourOfStored<kBgr>(stored);
          const std::uint8_t found = FindColour(table, colour);
          row[x] = found;
          const bool change = stored != before;
          before = stored;
          changes += change ? 1 : 0;
          if constexpr (kStarts) {
            *started = i + x;
            const bool miss = (found == 0) & (colour != background);
            started += (miss & change) ? 1 : 0;
          }
        };
        // Every pixel but a row's last has bytes after it to load four at once.
        const std::uint32_t wide_end = std::min(last, width - 1);
        for (std::uint32_t x = first; x < wide_end; ++x) look_up_each.template operator()<true>(x);
        if (wide_end < last) look_up_each.template operator()<kStep == 4>(wide_end);
        dense = changes >= kDenseChanges;
        start = last - 1;
        index = row[start];
        continue;
      }
      for (; bits != 0; bits &= bits - 1) {
        const std::uint32_t next = first + static_cast<std::uint32_t>(__builtin_ctzll(bits));
        FillRun(row + start, next - start, width - start, index);
        start = next;
        look_up(next);
      }
    }
    std::memset(row + start, index, width - start);
    i += width;
  };
  // Stops the count: too many colours missed.
  [[maybe_unused]] const auto give_up = [&] {
    misses->complete = false;
    misses->table = ColourCounts{};
    noting = false;
  };
  // Keeps colour, new to this call, at the empty slot its search ended at,
  // its first pixel at offset first; false when the count stops instead.
  [[maybe_unused]] const auto keep = [&](std::uint32_t colour, std::uint32_t slot,
                                         std::uint32_t first) {
    if (kept.kept == kMaxKeptMisses) return false;
    const std::uint32_t rgb = SwapRedBlue(colour);
    if (misses->table.used == 0 || misses->table.Find(rgb) == nullptr) {
      if (misses->table.used + kept.new_colours >= limit) {
        give_up();
        return true;
      }
      ++kept.new_colours;
    }
    kept.at[slot] = static_cast<std::uint16_t>(kept.kept);
    kept.miss[kept.kept++] = KeptMiss{slot, 0, first};
    if constexpr (kNote) table[slot] = colour << 8;
    // Full: what is kept so far goes to misses, so the colours after it,
    // counted there, are limited with the right number of colours.
    if (kept.kept == kMaxKeptMisses) {
      FlushKeptMisses(table, &kept, misses);
      cache.colour.fill(background);
    }
    return true;
  };
  // Adds n pixels of colour, a miss first met at offset first, to its count.
  [[maybe_unused]] const auto add = [&](std::uint32_t colour, std::uint32_t n,
                                        std::uint32_t first) {
    if (colour != 0) {
      std::uint32_t slot = SlotOf(colour);
      std::uint32_t entry;
      while ((entry = table[slot]) != 0 && entry != colour << 8) slot = (slot + 1) & kSlotMask;
      if (entry == 0 && keep(colour, slot, first) && noting) entry = table[slot];
      if (!noting) return;
      if (entry != 0) {
        kept.miss[kept.at[slot]].count += n;
        return;
      }
    }
    const std::size_t at = MissCacheAt(colour);
    ColourSlot* const slot = cache.colour[at] == colour
                                 ? cache.slot[at]
                                 : StartMiss(misses, &cache, colour, first, limit, background);
    if (slot == nullptr) {
      noting = false;
      return;
    }
    slot->count += n;
  };
  // Measures the runs of misses just noted in the row at pixels, whose first
  // pixel is out[row_start], and counts each same times, for the row and the
  // rows after it that repeat it. A run lasts as long as its stored colour.
  [[maybe_unused]] const auto count_row = [&](const std::uint8_t* pixels, std::uint32_t row_start,
                                              std::uint32_t same) {
    const std::uint32_t row_end = row_start + width;
    for (const std::uint32_t* run = starts.get(); run < started && noting; ++run) {
      const std::uint32_t begin = *run;
      const std::uint8_t* p = pixels + std::size_t{begin - row_start} * kStep;
      const std::uint32_t stored = StoredAt<false>(p);
      std::uint32_t end = begin + 1;
      for (p += kStep; end < row_end && StoredAt<false>(p) == stored; p += kStep) ++end;
      add(ColourOfStored<kBgr>(stored), (end - begin) * same, offset + begin);
    }
  };
  const std::size_t row_bytes = std::size_t{width} * kStep;
  for (std::uint32_t y = 0; y < rows;) {
    const std::uint8_t* pixels = top + static_cast<std::ptrdiff_t>(y) * stride;
    const std::uint32_t same = SameRows(pixels, stride, row_bytes, rows - y);
    std::uint8_t* const row_out = out + i;
    if constexpr (kNote) {
      if (noting) {
        const std::uint32_t row_start = i;
        match_row.template operator()<true>(pixels);
        count_row(pixels, row_start, same);
      } else {
        match_row.template operator()<false>(pixels);
      }
    } else {
      match_row.template operator()<false>(pixels);
    }
    RepeatRow(row_out, width, same);
    i += (same - 1) * width;
    y += same;
  }
  if constexpr (kNote) {
    if (noting) FlushKeptMisses(table, &kept, misses);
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

// match.template operator()<true>(misses) noting the misses, or
// match.template operator()<false>(nullptr) when there are none to note. When
// the count runs out of memory it stops, and the matching is finished without it.
template <typename Match>
void MatchNotingMisses(MissCounts* misses, const Match& match) {
  if (misses == nullptr) {
    match.template operator()<false>(nullptr);
    return;
  }
  try {
    match.template operator()<true>(misses);
  } catch (const std::bad_alloc&) {
    *misses = MissCounts{};
    misses->complete = false;
    match.template operator()<false>(nullptr);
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
  MatchNotingMisses(misses, [&]<bool kNote>(MissCounts* noted) {
    MatchRgb<kNote>(pixels, out, target, width, height, noted, offset);
  });
}

void RemapBgrRows(const std::uint8_t* top, std::ptrdiff_t stride, std::size_t step,
                  std::uint8_t* out, const Palette& target, std::uint16_t width,
                  std::uint16_t height, MissCounts* misses) {
  if (std::uint32_t{width} * height == 0) return;
  MatchNotingMisses(misses, [&]<bool kNote>(MissCounts* noted) {
    MatchBgr<kNote>(top, stride, step, width, height, out, target, noted);
  });
}

void RemapRgbRows(const std::uint8_t* top, std::ptrdiff_t stride, std::size_t step,
                  std::uint8_t* out, const Palette& target, std::uint16_t width,
                  std::uint16_t height, MissCounts* misses, std::uint32_t offset) {
  if (std::uint32_t{width} * height == 0) return;
  MatchNotingMisses(misses, [&]<bool kNote>(MissCounts* noted) {
    if (step == 4) {
      MatchRows<kNote, 4, false>(top, stride, width, height, out, target, noted, offset);
    } else {
      MatchRows<kNote, 3, false>(top, stride, width, height, out, target, noted, offset);
    }
  });
}

Palette GreyRamp() {
  Palette p{};
  for (int i = 0; i < 256; ++i) {
    p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = static_cast<std::uint8_t>(i);
  }
  return p;
}
