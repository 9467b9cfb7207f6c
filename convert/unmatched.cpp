#include "convert/unmatched.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>

#include "convert/output_file.h"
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
  summary->listed.clear();
  const auto w = static_cast<std::uint64_t>(width);
  for (std::size_t i = 0; i < top.size; ++i) {
    UnmatchedColour c;
    c.rgb = top.best[i].rgb;
    c.pixels = top.best[i].pixels;
    c.first_x = static_cast<std::int32_t>(top.best[i].first % w);
    c.first_y = static_cast<std::int32_t>(top.best[i].first / w);
    summary->listed.push_back(c);
  }
}

// Unmatched colours of a truecolour picture and their counts: open addressing
// over three arrays, a key being the colour plus one (0 marks an empty slot).
// Grown at three quarters full, so a picture of many distinct misses costs at
// most about 16 bytes per colour.
struct ColourCounts {
  std::vector<std::uint32_t> keys;
  std::vector<std::uint32_t> counts;
  std::vector<std::uint32_t> first;
  std::size_t used = 0;

  static std::size_t Home(std::uint32_t key, std::size_t mask) {
    return static_cast<std::size_t>((std::uint64_t{key} * 0x9E3779B97F4A7C15u) >> 32) & mask;
  }

  void Reset(std::size_t capacity) {
    keys.assign(capacity, 0);
    counts.assign(capacity, 0);
    first.assign(capacity, 0);
  }

  void Grow() {
    std::vector<std::uint32_t> old_keys = std::move(keys);
    std::vector<std::uint32_t> old_counts = std::move(counts);
    std::vector<std::uint32_t> old_first = std::move(first);
    Reset(old_keys.size() * 2);
    const std::size_t mask = keys.size() - 1;
    for (std::size_t i = 0; i < old_keys.size(); ++i) {
      if (old_keys[i] == 0) continue;
      std::size_t slot = Home(old_keys[i], mask);
      while (keys[slot] != 0) slot = (slot + 1) & mask;
      keys[slot] = old_keys[i];
      counts[slot] = old_counts[i];
      first[slot] = old_first[i];
    }
  }

  // The slot of colour, taken (count 0, first at offset) when new.
  std::size_t Slot(std::uint32_t colour, std::uint32_t offset) {
    const std::uint32_t key = colour + 1;
    std::size_t mask = keys.size() - 1;
    std::size_t slot = Home(key, mask);
    while (keys[slot] != 0) {
      if (keys[slot] == key) return slot;
      slot = (slot + 1) & mask;
    }
    if (4 * (used + 1) > 3 * keys.size()) {
      Grow();
      mask = keys.size() - 1;
      slot = Home(key, mask);
      while (keys[slot] != 0) slot = (slot + 1) & mask;
    }
    keys[slot] = key;
    first[slot] = offset;
    ++used;
    return slot;
  }
};

constexpr std::size_t kInitialSlots = 256;

}  // namespace

int CountUnmatchedRgb(const std::uint8_t* rgb, const std::uint8_t* matched, const Palette& target,
                      std::int32_t width, std::int32_t height, UnmatchedSummary* summary) {
  *summary = UnmatchedSummary{};
  const std::uint64_t count =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  const std::uint32_t background = RgbAt(target.data());
  try {
    ColourCounts table;
    bool started = false;
    std::uint32_t last_colour = 0;
    std::size_t last_slot = 0;
    // Only a pixel matched to 0 can be a miss, and it is one unless it has
    // index 0's colour; memchr finds the zeros in long matched stretches.
    for (std::uint64_t i = 0; i < count; ++i) {
      if (matched[i] != 0) {
        const void* zero = std::memchr(matched + i, 0, count - i);
        if (zero == nullptr) break;
        i = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(zero) - matched);
      }
      const std::uint32_t colour = RgbAt(rgb + 3 * i);
      if (colour == background) continue;
      if (!started || colour != last_colour) {
        if (!started) table.Reset(kInitialSlots);
        started = true;
        last_colour = colour;
        last_slot = table.Slot(colour, static_cast<std::uint32_t>(i));
      }
      ++table.counts[last_slot];
      ++summary->pixels;
    }
    TopColours top;
    for (std::size_t s = 0; s < table.keys.size(); ++s) {
      if (table.keys[s] != 0) top.Offer({table.keys[s] - 1, table.counts[s], table.first[s]});
    }
    summary->colours = table.used;
    FillListed(top, width, summary);
  } catch (const std::bad_alloc&) {
    *summary = UnmatchedSummary{};
    return kFail;
  }
  return kPass;
}

void CountUnmatchedIndexed(const std::uint8_t* indices, const Palette& source,
                           const Palette& target, std::int32_t width, std::int32_t height,
                           UnmatchedSummary* summary) {
  *summary = UnmatchedSummary{};
  std::array<bool, 256> missing{};
  bool any_missing = false;
  for (std::size_t s = 0; s < 256; ++s) {
    const std::uint32_t colour = RgbAt(&source[3 * s]);
    bool found = false;
    for (std::size_t t = 0; t < 256 && !found; ++t) found = RgbAt(&target[3 * t]) == colour;
    missing[s] = !found;
    any_missing = any_missing || !found;
  }
  if (!any_missing) return;

  const std::uint64_t count =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  std::array<std::uint64_t, 256> pixels{};
  std::array<std::uint64_t, 256> first{};
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t v = indices[i];
    if (missing[v] && pixels[v]++ == 0) first[v] = i;
  }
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
  std::string temp_path;
  std::FILE* out = CreateTemporaryOutput(path, &temp_path);
  if (out == nullptr) return kFail;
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
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed || CommitTemporaryOutput(temp_path, path) != kPass) {
    DiscardTemporaryOutput(temp_path);
    return kFail;
  }
  return kPass;
}

void FormatColour(std::uint32_t rgb, char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  text[0] = '#';
  for (int i = 0; i < 6; ++i) text[1 + i] = kHex[(rgb >> (20 - 4 * i)) & 0xF];
  text[7] = '\0';
}
