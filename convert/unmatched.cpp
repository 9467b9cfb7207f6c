#include "convert/unmatched.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>

#include "convert/colour_counts.h"
#include "convert/output_file.h"
#include "convert/palette.h"
#include "formats/png/png_writer.h"

namespace {

inline std::uint32_t RgbAt(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// A candidate for the listed colours: more pixels first, then the earlier
// first occurrence.
struct Candidate {
  std::uint32_t rgb = 0;
  std::uint64_t pixels = 0;
  std::uint64_t first = 0;  // offset in scan order
};

bool Ahead(const Candidate& a, const Candidate& b) {
  return a.pixels != b.pixels ? a.pixels > b.pixels : a.first < b.first;
}

// The kUnmatchedListed best candidates seen so far, best first.
struct TopColours {
  std::array<Candidate, kUnmatchedListed> best{};
  std::size_t size = 0;

  void Offer(const Candidate& c) {
    if (size == best.size() && !Ahead(c, best[size - 1])) return;
    std::size_t at = size < best.size() ? size++ : size - 1;
    while (at > 0 && Ahead(c, best[at - 1])) {
      best[at] = best[at - 1];
      --at;
    }
    best[at] = c;
  }
};

void FillListed(const TopColours& top, std::int32_t width, UnmatchedSummary* summary) {
  summary->listed.assign(top.size, UnmatchedColour{});
  // A picture has fewer than 2^32 pixels: one 32-bit division a colour.
  const auto w = static_cast<std::uint32_t>(width);
  for (std::size_t i = 0; i < top.size; ++i) {
    UnmatchedColour& c = summary->listed[i];
    const auto first = static_cast<std::uint32_t>(top.best[i].first);
    const std::uint32_t y = first / w;
    c.rgb = top.best[i].rgb;
    c.pixels = top.best[i].pixels;
    c.first_x = static_cast<std::int32_t>(first - y * w);
    c.first_y = static_cast<std::int32_t>(y);
  }
}

// The summary of the colours counted in table. Their slots are gathered a
// block at a time without a branch (an empty one counts 0 pixels and is
// written over), then offered: a test of each slot would mispredict for half
// of them.
void ListCounted(const ColourCounts& table, std::int32_t width, UnmatchedSummary* summary) {
  TopColours top;
  std::uint64_t pixels = 0;
  std::array<ColourSlot, 256> taken;
  for (std::size_t from = 0; from < table.slots.size(); from += taken.size()) {
    const std::size_t to = std::min(table.slots.size(), from + taken.size());
    std::size_t n = 0;
    for (std::size_t k = from; k < to; ++k) {
      taken[n] = table.slots[k];
      n += table.slots[k].key != 0 ? 1 : 0;
      pixels += table.slots[k].count;
    }
    for (std::size_t k = 0; k < n; ++k) {
      top.Offer({taken[k].key - 1, taken[k].count, taken[k].first});
    }
  }
  summary->pixels = pixels;
  summary->colours = table.used;
  FillListed(top, width, summary);
}

// Unmatched colours of a truecolour picture and their counts.
constexpr std::size_t kReserveAfter = 2048;                   // distinct misses
constexpr std::size_t kReservedSlots = std::size_t{1} << 20;  // 12 MiB
constexpr std::size_t kPrefetchSlots = std::size_t{1} << 15;  // beyond the first-level cache

// The counting of CountUnmatchedRgb, one pixel at a time.
struct RgbCounter {
  std::uint32_t background = 0;
  const std::uint8_t* matched = nullptr;
  std::uint64_t count = 0;
  ColourCounts table;
  bool reserved = false;
  ColourSlot* last = nullptr;  // the slot of the previous miss, for runs
  std::uint32_t last_colour = 0;

  void Pixel(const std::uint8_t* rgb, std::uint64_t i) {
    const std::uint32_t colour = RgbAt(rgb + 3 * i);
    if (colour == background) return;
    if (last == nullptr || colour != last_colour) {
      if (table.used == kReserveAfter && !reserved) Reserve(i);
      last = table.Slot(colour, static_cast<std::uint32_t>(i));
      last_colour = colour;
    }
    ++last->count;
  }

  // Once a picture has many misses, sizes the table for all the pixels
  // matched to 0 from i on (the most misses there can be), up to
  // kReservedSlots: growing a large table step by step costs more than the
  // counting itself.
  void Reserve(std::uint64_t i) {
    reserved = true;
    std::uint64_t zeros = 0;
    for (; i < count; ++i) zeros += matched[i] == 0 ? 1 : 0;
    std::size_t slots = table.slots.size();
    while (slots < kReservedSlots && slots < 2 * (table.used + zeros)) slots *= 2;
    if (slots > table.slots.size()) table.Resize(slots);
  }

  // Asks for the home slots of the misses among pixels i ... i + 7 ahead of
  // their lookups: in a table larger than the caches (a photograph of many
  // colours), the eight loads then wait for memory together.
  void Prefetch(const std::uint8_t* rgb, const std::uint8_t* matched, std::uint64_t i) const {
    if (table.slots.size() < kPrefetchSlots) return;
    const std::size_t mask = table.slots.size() - 1;
    for (std::uint64_t k = i; k < i + 8; ++k) {
      if (matched[k] != 0) continue;
      const std::size_t at = ColourCounts::Home(RgbAt(rgb + 3 * k) + 1, mask);
      __builtin_prefetch(&table.slots[at]);
    }
  }
};

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// True when one of the eight bytes of v is 0.
inline bool HasZeroByte(std::uint64_t v) {
  return ((v - 0x0101010101010101u) & ~v & 0x8080808080808080u) != 0;
}

}  // namespace

int CountUnmatchedRgb(const std::uint8_t* rgb, const std::uint8_t* matched, const Palette& target,
                      std::int32_t width, std::int32_t height, UnmatchedSummary* summary) {
  *summary = UnmatchedSummary{};
  const std::uint64_t count =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  try {
    RgbCounter counter;
    counter.background = RgbAt(target.data());
    // Only a pixel matched to 0 can be a miss, and it is one unless it has
    // index 0's colour. Eight pixels at a time: none matched to 0, or all of
    // them of index 0's colour, is passed over at once.
    std::array<std::uint8_t, 24> background_8;
    for (std::size_t k = 0; k < 24; ++k) background_8[k] = target[k % 3];
    counter.matched = matched;
    counter.count = count;
    std::uint64_t i = 0;
    for (; i + 8 <= count; i += 8) {
      const std::uint64_t word = Load64(matched + i);
      if (word == 0) {
        if (std::memcmp(rgb + 3 * i, background_8.data(), 24) == 0) continue;
      } else if (!HasZeroByte(word)) {
        continue;
      }
      bool any = false;
      for (std::uint64_t k = i; k < i + 8; ++k) {
        any |= (matched[k] == 0) & (RgbAt(rgb + 3 * k) != counter.background);
      }
      if (!any) continue;
      counter.Prefetch(rgb, matched, i);
      for (std::uint64_t k = i; k < i + 8; ++k) {
        if (matched[k] == 0) counter.Pixel(rgb, k);
      }
    }
    for (; i < count; ++i) {
      if (matched[i] == 0) counter.Pixel(rgb, i);
    }
    ListCounted(counter.table, width, summary);
  } catch (const std::bad_alloc&) {
    *summary = UnmatchedSummary{};
    return kFail;
  }
  return kPass;
}

int CountUnmatchedNoted(const MissCounts& misses, std::int32_t width, UnmatchedSummary* summary) {
  *summary = UnmatchedSummary{};
  if (!misses.complete) return kFail;
  ListCounted(misses.table, width, summary);
  return kPass;
}

void CountUnmatchedIndexed(const std::uint8_t* indices, const std::uint8_t* matched,
                           const Palette& source, const Palette& target, std::int32_t width,
                           std::int32_t height, UnmatchedSummary* summary) {
  *summary = UnmatchedSummary{};
  // The source's 256 entries matched as a picture of their own: an entry
  // misses when it goes to 0 without having index 0's colour.
  std::array<std::uint8_t, 256> entries;
  std::array<std::uint8_t, 256> to_target;
  for (std::size_t e = 0; e < 256; ++e) entries[e] = static_cast<std::uint8_t>(e);
  RemapIndexed(entries.data(), to_target.data(), source, target, 256, 1);
  const std::uint32_t background = RgbAt(target.data());
  std::array<bool, 256> missing{};
  bool any_missing = false;
  for (std::size_t e = 0; e < 256; ++e) {
    missing[e] = to_target[e] == 0 && RgbAt(&source[3 * e]) != background;
    any_missing = any_missing || missing[e];
  }
  if (!any_missing) return;

  const std::uint64_t count =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  IndexedMisses misses;
  std::array<std::uint64_t, 256>& pixels = misses.pixels;
  std::array<std::uint64_t, 256>& first = misses.first;
  // Eight pixels of one matched index, as runs and backgrounds give, are
  // passed over at once too.
  std::uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // A miss is matched to 0: eight pixels matched to others are passed over.
    if (!HasZeroByte(Load64(matched + i))) continue;
    const std::uint64_t word = Load64(indices + i);
    const std::uint64_t v = word & 0xFF;
    if (word == v * 0x0101010101010101u && !missing[v]) continue;
    // One test for the eight, without a branch per pixel.
    bool any = false;
    for (std::uint64_t k = i; k < i + 8; ++k) any |= missing[indices[k]];
    if (!any) continue;
    for (std::uint64_t k = i; k < i + 8; ++k) {
      if (missing[indices[k]] && pixels[indices[k]]++ == 0) first[indices[k]] = k;
    }
  }
  for (; i < count; ++i) {
    if (missing[indices[i]] && pixels[indices[i]]++ == 0) first[indices[i]] = i;
  }
  CountUnmatchedEntries(misses, source, width, summary);
}

void CountUnmatchedEntries(const IndexedMisses& misses, const Palette& source, std::int32_t width,
                           UnmatchedSummary* summary) {
  *summary = UnmatchedSummary{};
  const std::array<std::uint64_t, 256>& pixels = misses.pixels;
  const std::array<std::uint64_t, 256>& first = misses.first;
  // Several entries of the source's palette may hold one colour: a colour's
  // pixels are those of all its entries.
  std::array<Candidate, 256> colours{};
  std::size_t distinct = 0;
  for (std::size_t s = 0; s < 256; ++s) {
    if (pixels[s] == 0) continue;
    const std::uint32_t rgb = RgbAt(&source[3 * s]);
    std::size_t c = 0;
    while (c < distinct && colours[c].rgb != rgb) ++c;
    if (c == distinct) {
      colours[distinct++] = {rgb, pixels[s], first[s]};
    } else {
      colours[c].pixels += pixels[s];
      colours[c].first = std::min(colours[c].first, first[s]);
    }
  }
  TopColours top;
  for (std::size_t c = 0; c < distinct; ++c) {
    top.Offer(colours[c]);
    summary->pixels += colours[c].pixels;
  }
  summary->colours = distinct;
  FillListed(top, width, summary);
}

int WriteUnmatchedPicture(const char* path, const std::uint8_t* pixels, const Palette* source,
                          const std::uint8_t* matched, const Palette& target, std::int32_t width,
                          std::int32_t height) {
  TemporaryOutput temp;
  if (CreateTemporaryOutput(path, &temp) != kPass) return kFail;
  std::FILE* out = temp.stream;
  const std::uint32_t background = RgbAt(target.data());
  const auto w = static_cast<std::size_t>(width);
  bool written = true;
  PngRgbWriter png;
  try {
    std::vector<std::uint8_t> row(3 * w);
    written = BeginPngRgb(out, static_cast<std::uint32_t>(width),
                          static_cast<std::uint32_t>(height), &png) == kPass;
    for (std::int32_t y = 0; y < height && written; ++y) {
      const std::size_t start = static_cast<std::size_t>(y) * w;
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = start + x;
        const std::uint8_t* colour = source != nullptr ? &(*source)[3 * pixels[i]] : pixels + 3 * i;
        const bool missed = matched[i] == 0 && RgbAt(colour) != background;
        for (std::size_t c = 0; c < 3; ++c) {
          row[3 * x + c] = missed ? colour[c] : static_cast<std::uint8_t>(192 + colour[c] / 4);
        }
      }
      written = WritePngRgbRow(&png, row.data()) == kPass;
    }
  } catch (const std::bad_alloc&) {
    written = false;
  }
  written = EndPngRgb(&png, written ? 1 : 0) == kPass && written;
  written = written && std::ferror(out) == 0 && std::fflush(out) == 0;
  if (!written || CommitTemporaryOutput(&temp, path) != kPass) {
    DiscardTemporaryOutput(&temp);
    return kFail;
  }
  return kPass;
}

std::string DescribeUnmatchedCount(const UnmatchedSummary& unmatched) {
  auto count = [](std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return count(unmatched.pixels, "pixel", "pixels") + " in " +
         count(unmatched.colours, "colour", "colours") + " not in the palette";
}

void FormatColour(std::uint32_t rgb, char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  text[0] = '#';
  for (int i = 0; i < 6; ++i) text[1 + i] = kHex[(rgb >> (20 - 4 * i)) & 0xF];
  text[7] = '\0';
}
