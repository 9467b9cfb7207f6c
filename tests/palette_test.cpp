#include "convert/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "formats/stream.h"
#include "testing/fixtures.h"
#include "testing/reference_remap.h"
#include "testing/test_util.h"

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

void SetEntry(Palette& p, int index, Rgb c) {
  p[3 * index] = c.r;
  p[3 * index + 1] = c.g;
  p[3 * index + 2] = c.b;
}

Rgb EntryOf(const Palette& p, int index) {
  return {p[3 * index], p[3 * index + 1], p[3 * index + 2]};
}

Bytes ToBytes(const Palette& p) { return Bytes(p.begin(), p.end()); }

// Loads file bytes the way the palette selection does.
Palette LoadAct(const Bytes& file) {
  UniqueFile f = StreamFromBytes(file);
  Palette palette{};
  ReadActPalette(palette, f.get());
  return palette;
}

// Leaves junk in the stack area the next call will use, so a scratch buffer
// that is not zeroed shows up as junk rather than as lucky zeros.
[[gnu::noinline]] void ScribbleStack() {
  volatile std::uint8_t junk[8192];
  for (auto& b : junk) b = 0xCD;
}

TEST(ActFileTest, OnlyExactly768BytesPassAndPositionIsKept) {
  struct Case {
    std::size_t size;
    int expected;
  };
  for (const Case& c :
       {Case{0, kFail}, Case{767, kFail}, Case{768, kPass}, Case{769, kFail}, Case{1536, kFail}}) {
    SCOPED_TRACE(c.size);
    UniqueFile f = StreamFromBytes(Bytes(c.size, 0x41));
    const std::int64_t start = c.size >= 10 ? 10 : 0;
    ASSERT_EQ(StreamSeek(f.get(), start, SEEK_SET), 0);
    EXPECT_EQ(IsActFile(f.get()), c.expected);
    EXPECT_EQ(StreamTell(f.get()), start);
  }
}

TEST(ActFileTest, LoadReversesEntryOrder) {
  const Palette file = DistinctPalette();
  const Palette loaded = LoadAct(ToBytes(file));
  for (int k = 0; k < 256; ++k) {
    SCOPED_TRACE(k);
    const Rgb want = EntryOf(file, k);
    const Rgb got = EntryOf(loaded, 255 - k);
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.g, want.g);
    EXPECT_EQ(got.b, want.b);
  }
}

// A file that shrinks between the length test and the read, here inside an
// entry: the bytes it no longer holds come out as zeros, not as what the stack
// or the palette held.
TEST(ActFileTest, ShortReadGivesZerosForMissingBytes) {
  constexpr int kEntriesPresent = 100;
  Bytes file(3 * kEntriesPresent + 1);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(1 + i % 250);
  UniqueFile f = StreamFromBytes(file);
  Palette palette;
  palette.fill(0xEE);
  ScribbleStack();
  ReadActPalette(palette, f.get());
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    const int k = 255 - i;
    for (int c = 0; c < 3; ++c) {
      const std::size_t at = static_cast<std::size_t>(3 * k + c);
      const std::uint8_t want = at < file.size() ? file[at] : 0;
      EXPECT_EQ(palette[3 * i + c], want);
    }
  }
}

// Exact first match on a loaded palette: a colour at file entries j < k takes
// index 255 - k; a colour the palette lacks takes 0.
TEST(MatchTest, FirstMatchOnLoadedPaletteElseZero) {
  Palette file = DistinctPalette();  // no entry of it equals a colour below
  const Rgb twice{10, 20, 30}, thrice{1, 2, 3}, black{0, 0, 0}, background{200, 100, 50};
  SetEntry(file, 40, twice);
  SetEntry(file, 200, twice);
  SetEntry(file, 5, thrice);
  SetEntry(file, 100, thrice);
  SetEntry(file, 250, thrice);
  SetEntry(file, 155, black);
  SetEntry(file, 255, background);  // index 0
  SetEntry(file, 0, background);    // index 255 repeats index 0
  const Palette working = LoadAct(ToBytes(file));

  struct Case {
    const char* name;
    Rgb colour;
    std::uint8_t expected;
  };
  const std::vector<Case> cases = {
      {"two entries: the later file entry", twice, 255 - 200},
      {"three entries: the last file entry", thrice, 255 - 250},
      {"black at an index above 0", black, 255 - 155},
      {"colour of index 0 repeated at 255", background, 0},
      {"distinct entry", EntryOf(file, 77), 255 - 77},
      {"first file entry", EntryOf(DistinctPalette(), 0), 0},  // replaced in the file: absent
      {"absent colour", {10, 20, 31}, 0},
      {"white, absent", {255, 255, 255}, 0},
  };

  // The same colours once as red-green-blue pixels, once through a source palette.
  Bytes rgb;
  Bytes indices;
  Palette source{};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    rgb.insert(rgb.end(), {cases[i].colour.r, cases[i].colour.g, cases[i].colour.b});
    SetEntry(source, static_cast<int>(i) + 1, cases[i].colour);
    indices.push_back(static_cast<std::uint8_t>(i + 1));
  }
  const auto width = static_cast<std::uint16_t>(cases.size());
  Bytes from_rgb(cases.size(), 0xAA);
  Bytes from_indexed(cases.size(), 0xAA);
  RemapRgb(rgb.data(), from_rgb.data(), working, width, 1);
  RemapIndexed(indices.data(), from_indexed.data(), source, working, width, 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(from_rgb[i], cases[i].expected);
    EXPECT_EQ(from_indexed[i], cases[i].expected);
  }
}

TEST(MatchTest, ZeroWidthOrHeightWritesNothing) {
  const Palette target = DistinctPalette();
  const Bytes rgb(3 * 8, 0);
  const Bytes indices(8, 3);
  for (const auto& [width, height] : {std::pair<int, int>{0, 5}, {5, 0}, {0, 0}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    Bytes out(8, 0xAA);
    RemapRgb(rgb.data(), out.data(), target, static_cast<std::uint16_t>(width),
             static_cast<std::uint16_t>(height));
    RemapIndexed(indices.data(), out.data(), target, target, static_cast<std::uint16_t>(width),
                 static_cast<std::uint16_t>(height));
    EXPECT_EQ(out, Bytes(8, 0xAA));
  }
}

// The fast matchers against the plain linear search, on palettes drawn from
// small pools of colours (so most colours repeat), and pictures mixing pool
// colours, the colour of index 0, runs of one colour and colours the palette
// lacks.
struct RandomCase {
  std::uint32_t seed;
  int pool_size;    // distinct colours the palettes are drawn from; 256 means all distinct
  int longest_run;  // each colour drawn lasts 1 to this many pixels
};

class MatchAgainstReferenceTest : public testing::TestWithParam<RandomCase> {};

Rgb RandomColour(std::mt19937& rng) {
  const std::uint32_t v = rng();
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16)};
}

Palette PaletteFromPool(std::mt19937& rng, const std::vector<Rgb>& pool) {
  Palette p{};
  for (int i = 0; i < 256; ++i) SetEntry(p, i, pool[rng() % pool.size()]);
  return p;
}

// The misses of an RGB picture, counted pixel by pixel from its reference
// indices: each colour that took 0 without being index 0's colour, with its
// count and first offset.
void ExpectMissesOf(const Bytes& rgb, const Bytes& reference, const Palette& target,
                    const MissCounts& misses) {
  if (!misses.complete) return;  // too many colours to count this way
  ColourCounts expected;
  const std::uint32_t background =
      std::uint32_t{target[0]} << 16 | std::uint32_t{target[1]} << 8 | target[2];
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const std::uint32_t colour =
        std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    if (reference[i] == 0 && colour != background) {
      ++expected.Slot(colour, static_cast<std::uint32_t>(i))->count;
    }
  }
  ASSERT_EQ(misses.table.used, expected.used);
  for (const ColourSlot& slot : expected.slots) {
    if (slot.key == 0) continue;
    const std::uint32_t colour = slot.key - 1;
    const ColourSlot* found = misses.table.Find(colour);
    ASSERT_NE(found, nullptr) << std::hex << colour;
    EXPECT_EQ(found->count, slot.count) << std::hex << colour;
    EXPECT_EQ(found->first, slot.first) << std::hex << colour;
  }
}

TEST_P(MatchAgainstReferenceTest, SameIndicesAsLinearSearch) {
  const RandomCase param = GetParam();
  std::mt19937 rng(param.seed);
  std::vector<Rgb> pool;
  if (param.pool_size == 256) {
    const Palette distinct = DistinctPalette();
    for (int i = 0; i < 256; ++i) pool.push_back(EntryOf(distinct, i));
  } else {
    pool.push_back({0, 0, 0});  // black is easy to get wrong in a hash keyed by colour
    while (static_cast<int>(pool.size()) < param.pool_size) pool.push_back(RandomColour(rng));
  }
  Palette target;
  if (param.pool_size == 256) {
    target = DistinctPalette();
    std::shuffle(pool.begin(), pool.end(), rng);
    for (int i = 0; i < 256; ++i) SetEntry(target, i, pool[i]);
  } else {
    target = PaletteFromPool(rng, pool);
  }
  const Palette source = PaletteFromPool(rng, pool);

  for (int round = 0; round < 4; ++round) {
    // Rows of runs reach past several groups of 64 pixels.
    const auto width = static_cast<std::uint16_t>(1 + rng() % (param.longest_run > 1 ? 300 : 97));
    const auto height = static_cast<std::uint16_t>(1 + rng() % 61);
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::size_t count = std::size_t{width} * height;

    Bytes rgb;
    Rgb previous = pool[0];
    for (std::size_t i = 0; i < count; ++i) {
      Rgb c;
      switch (rng() % 5) {
        case 0:
          c = previous;
          break;
        case 1:
          c = EntryOf(target, 0);
          break;
        case 2:
          c = RandomColour(rng);
          break;  // almost surely absent
        default:
          c = pool[rng() % pool.size()];
          break;
      }
      const std::size_t run = param.longest_run > 1 ? 1 + rng() % param.longest_run : 1;
      for (std::size_t k = 0; k < run && i < count; ++k, ++i)
        rgb.insert(rgb.end(), {c.r, c.g, c.b});
      --i;
      previous = c;
    }
    // Odd rounds repeat rows, which the matchers take from the row above.
    if (round % 2 == 1) RepeatSomeRows(rgb, std::size_t{3} * width, rng);
    Bytes fast(count, 0xAA), reference(count, 0x55);
    RemapRgb(rgb.data(), fast.data(), target, width, height);
    ReferenceRemapRgb(rgb.data(), reference.data(), target, width, height);
    EXPECT_EQ(fast, reference) << "RemapRgb";
    Bytes noted(count, 0xAA);
    MissCounts misses;
    RemapRgbNotingMisses(rgb.data(), noted.data(), target, width, height, &misses);
    EXPECT_EQ(noted, reference) << "RemapRgbNotingMisses";
    ExpectMissesOf(rgb, reference, target, misses);
    // The same pixels stored blue first, in three bytes or in four with a
    // fourth that differs from pixel to pixel, bottom row first.
    for (const std::size_t step : {std::size_t{3}, std::size_t{4}}) {
      SCOPED_TRACE("BGR in " + std::to_string(step) + " bytes");
      const std::size_t stride = step * width + 3;
      Bytes bgr(stride * height);
      for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
          const std::uint8_t* c = &rgb[3 * (y * width + x)];
          std::uint8_t* at = &bgr[(height - 1 - y) * stride + step * x];
          at[0] = c[2];
          at[1] = c[1];
          at[2] = c[0];
          if (step == 4) at[3] = static_cast<std::uint8_t>(rng());
        }
      }
      const std::uint8_t* top = bgr.data() + (height - 1) * stride;
      const auto up = -static_cast<std::ptrdiff_t>(stride);
      Bytes bgr_out(count, 0xAA);
      RemapBgrRows(top, up, step, bgr_out.data(), target, width, height, nullptr);
      EXPECT_EQ(bgr_out, reference) << "RemapBgrRows";
      Bytes bgr_noted(count, 0xAA);
      MissCounts bgr_misses;
      RemapBgrRows(top, up, step, bgr_noted.data(), target, width, height, &bgr_misses);
      EXPECT_EQ(bgr_noted, reference) << "RemapBgrRows noting misses";
      ExpectMissesOf(rgb, reference, target, bgr_misses);
    }

    Bytes indices(count);
    for (auto& v : indices) v = static_cast<std::uint8_t>(rng());
    if (round % 2 == 1) RepeatSomeRows(indices, width, rng);
    Bytes fast_indexed(count, 0xAA), reference_indexed(count, 0x55);
    RemapIndexed(indices.data(), fast_indexed.data(), source, target, width, height);
    ReferenceRemapIndexed(indices.data(), reference_indexed.data(), source, target, width, height);
    EXPECT_EQ(fast_indexed, reference_indexed) << "RemapIndexed";
    Bytes noted_indexed(count, 0xAA);
    IndexedMisses indexed_misses;
    RemapIndexedNotingMisses(indices.data(), noted_indexed.data(), source, target, width, height,
                             &indexed_misses);
    EXPECT_EQ(noted_indexed, reference_indexed) << "RemapIndexedNotingMisses";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pools, MatchAgainstReferenceTest,
    testing::Values(RandomCase{1, 1, 1}, RandomCase{2, 2, 1}, RandomCase{3, 7, 1},
                    RandomCase{4, 40, 1}, RandomCase{5, 40, 1}, RandomCase{6, 200, 1},
                    RandomCase{7, 256, 1}, RandomCase{8, 256, 1},
                    // Runs: rows of few changes, of many, and both.
                    RandomCase{9, 40, 3}, RandomCase{10, 40, 12}, RandomCase{11, 256, 40},
                    RandomCase{12, 7, 90}),
    [](const testing::TestParamInfo<RandomCase>& row) {
      return "Seed" + std::to_string(row.param.seed) + "Pool" +
             std::to_string(row.param.pool_size) +
             (row.param.longest_run > 1 ? "Runs" + std::to_string(row.param.longest_run) : "");
    });

// A source whose palette equals the target and holds no repeated colour keeps
// its indices.
TEST(MatchTest, IndexedSourceWithTheTargetPaletteKeepsIndices) {
  const Palette palette = DistinctPalette();
  Bytes indices(256);
  for (int i = 0; i < 256; ++i) indices[i] = static_cast<std::uint8_t>(255 - i);
  Bytes out(256, 0xAA);
  RemapIndexed(indices.data(), out.data(), palette, palette, 16, 16);
  EXPECT_EQ(out, indices);
  Bytes noted(256, 0xAA);
  IndexedMisses misses;
  RemapIndexedNotingMisses(indices.data(), noted.data(), palette, palette, 16, 16, &misses);
  EXPECT_EQ(noted, indices);
  EXPECT_EQ(misses.pixels, IndexedMisses{}.pixels);
}

// Every way a picture's colours reach the matchers: its pixels as red, green,
// blue, or as indices into a source palette holding those colours.
struct MatcherEntry {
  const char* name;
  Bytes (*match)(const std::vector<Rgb>& pixels, const Palette& target);
};

Bytes MatchRgb(const std::vector<Rgb>& pixels, const Palette& target) {
  Bytes rgb;
  for (const Rgb& c : pixels) rgb.insert(rgb.end(), {c.r, c.g, c.b});
  Bytes out(pixels.size(), 0xAA);
  RemapRgb(rgb.data(), out.data(), target, static_cast<std::uint16_t>(pixels.size()), 1);
  return out;
}

Bytes MatchRgbNotingMisses(const std::vector<Rgb>& pixels, const Palette& target) {
  Bytes rgb;
  for (const Rgb& c : pixels) rgb.insert(rgb.end(), {c.r, c.g, c.b});
  Bytes out(pixels.size(), 0xAA);
  MissCounts misses;
  RemapRgbNotingMisses(rgb.data(), out.data(), target, static_cast<std::uint16_t>(pixels.size()), 1,
                       &misses);
  return out;
}

// The source palette takes the colours in order of appearance, from index 1 on;
// its other entries hold a colour no target below uses.
Bytes IndicesOf(const std::vector<Rgb>& pixels, Palette* source) {
  source->fill(0x77);
  Bytes indices;
  int used = 0;
  for (const Rgb& c : pixels) {
    int index = 0;
    for (int i = 1; i <= used && index == 0; ++i) {
      const Rgb e = EntryOf(*source, i);
      if (e.r == c.r && e.g == c.g && e.b == c.b) index = i;
    }
    if (index == 0) {
      index = ++used;
      SetEntry(*source, index, c);
    }
    indices.push_back(static_cast<std::uint8_t>(index));
  }
  return indices;
}

Bytes MatchIndexed(const std::vector<Rgb>& pixels, const Palette& target) {
  Palette source;
  const Bytes indices = IndicesOf(pixels, &source);
  Bytes out(pixels.size(), 0xAA);
  RemapIndexed(indices.data(), out.data(), source, target,
               static_cast<std::uint16_t>(pixels.size()), 1);
  return out;
}

Bytes MatchIndexedNotingMisses(const std::vector<Rgb>& pixels, const Palette& target) {
  Palette source;
  const Bytes indices = IndicesOf(pixels, &source);
  Bytes out(pixels.size(), 0xAA);
  IndexedMisses misses;
  RemapIndexedNotingMisses(indices.data(), out.data(), source, target,
                           static_cast<std::uint16_t>(pixels.size()), 1, &misses);
  return out;
}

const MatcherEntry kMatchers[] = {{"RemapRgb", MatchRgb},
                                  {"RemapRgbNotingMisses", MatchRgbNotingMisses},
                                  {"RemapIndexed", MatchIndexed},
                                  {"RemapIndexedNotingMisses", MatchIndexedNotingMisses}};

// A case: target entries at chosen indices (the rest a colour no pixel has),
// pixels in a row, and the index each must take.
struct Placed {
  int index;
  Rgb colour;
};
struct MatchCase {
  const char* name;
  std::vector<Placed> target;
  std::vector<Rgb> pixels;
  Bytes expected;
};

Palette TargetOf(const std::vector<Placed>& entries) {
  Palette target;
  target.fill(0x77);
  for (const Placed& e : entries) SetEntry(target, e.index, e.colour);
  return target;
}

void ExpectEveryMatcher(const MatchCase& c) {
  SCOPED_TRACE(c.name);
  const Palette target = TargetOf(c.target);
  for (const MatcherEntry& m : kMatchers) {
    EXPECT_EQ(m.match(c.pixels, target), c.expected) << m.name;
  }
}

// Neighbouring pixels that differ in one channel only must each be looked up:
// an answer kept from the pixel before, or a comparison of fewer than three
// channels, gives both the same index.
TEST(MatchTest, NeighboursDifferingInOneChannel) {
  const Rgb base{10, 20, 30}, blue{10, 20, 40}, green{10, 21, 30}, red{11, 20, 30};
  const Rgb background{200, 100, 50}, near_background{200, 100, 51};
  const std::vector<Placed> three = {{255, base}, {254, blue}, {3, green}, {2, red}};
  const MatchCase cases[] = {
      {"blue", three, {base, blue}, {255, 254}},
      {"blue, back and forth", three, {blue, base, base, blue, base}, {254, 255, 255, 254, 255}},
      {"green", three, {base, green, green, base}, {255, 3, 3, 255}},
      {"red", three, {red, base, red}, {2, 255, 2}},
      {"each channel in turn",
       three,
       {base, red, base, green, base, blue},
       {255, 2, 255, 3, 255, 254}},
      {"one channel off a present colour is absent",
       {{255, base}},
       {base, {10, 20, 31}, {10, 19, 30}, {9, 20, 30}, base},
       {255, 0, 0, 0, 255}},
      {"the colour of index 0 beside a colour one blue step away",
       {{0, background}, {9, near_background}},
       {background, near_background, background, near_background},
       {0, 9, 0, 9}},
      {"the colour of index 0 after a colour one red step away",
       {{0, background}, {9, {201, 100, 50}}},
       {{201, 100, 50}, background, {201, 100, 50}},
       {9, 0, 9}},
  };
  for (const MatchCase& c : cases) ExpectEveryMatcher(c);
}

// Colours whose home slots in the lookup table are equal, found by search, so
// the probing after a home slot is exercised on purpose rather than by chance.
std::vector<Rgb> ColoursAtSlot(std::uint32_t slot, std::size_t count) {
  std::vector<Rgb> found;
  for (std::uint32_t colour = 1; colour < (1u << 24) && found.size() < count; ++colour) {
    if (ColourHomeSlot(colour) == slot) {
      found.push_back({static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                       static_cast<std::uint8_t>(colour >> 16)});
    }
  }
  return found;
}

TEST(MatchTest, CollidingColours) {
  const std::uint32_t last_slot = (1u << kColourSlotBits) - 1;
  for (const std::uint32_t slot : {std::uint32_t{100}, last_slot}) {
    SCOPED_TRACE("home slot " + std::to_string(slot));
    const std::vector<Rgb> c = ColoursAtSlot(slot, 4);
    ASSERT_EQ(c.size(), 4u);
    const Rgb background{200, 100, 50};
    const MatchCase cases[] = {
        {"second colour displaced by the first",
         {{0, background}, {1, c[0]}, {2, c[1]}},
         {c[0], c[1], c[1], c[0]},
         {1, 2, 2, 1}},
        {"third displaced by two, stored in the order of their indices",
         {{0, background}, {7, c[2]}, {8, c[0]}, {200, c[1]}},
         {c[1], c[0], c[2], c[1]},
         {200, 8, 7, 200}},
        {"an absent colour probed past a full chain",
         {{0, background}, {1, c[0]}, {2, c[1]}, {3, c[2]}},
         {c[3], c[2], c[3]},
         {0, 3, 0}},
        // The colour of index 0 is left out of the table: its slot neighbours
        // must still be found, and it must still give 0.
        {"neighbour of the colour of index 0, which the table leaves out",
         {{0, c[0]}, {5, c[1]}, {6, c[0]}},
         {c[1], c[0], c[1], c[0]},
         {5, 0, 5, 0}},
        {"duplicate at a higher index behind a displaced colour",
         {{0, background}, {3, c[1]}, {4, c[0]}, {9, c[0]}, {10, c[1]}, {11, c[2]}},
         {c[0], c[1], c[2], c[0]},
         {4, 3, 11, 4}},
    };
    for (const MatchCase& mc : cases) ExpectEveryMatcher(mc);
  }
}

}  // namespace
