// Counting the pixels whose colour the working palette lacks, the picture
// that shows them, and the palette facts behind surprising matches.
#include "convert/unmatched.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "convert/palette.h"
#include "convert/palette_check.h"
#include "formats/png/png_reader.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace {

std::uint32_t RgbOf(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

void Put(Bytes& rgb, std::uint32_t colour) {
  rgb.insert(rgb.end(),
             {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
              static_cast<std::uint8_t>(colour)});
}

// The plain count: every pixel looked up in the palette by linear search, the
// listing sorted in full.
UnmatchedSummary ReferenceCount(const Bytes& rgb, const Palette& target, int width) {
  std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> seen;  // pixels, first
  UnmatchedSummary s;
  for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
    const std::uint32_t c = RgbOf(&rgb[3 * i]);
    bool found = false;
    for (int t = 0; t < 256 && !found; ++t) found = RgbOf(&target[3 * t]) == c;
    if (found) continue;
    ++s.pixels;
    auto [it, inserted] = seen.try_emplace(c, 0, i);
    ++it->second.first;
  }
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>> order;
  for (const auto& [c, v] : seen) order.emplace_back(v.first, v.second, c);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) > std::get<0>(b)
                                            : std::get<1>(a) < std::get<1>(b);
  });
  s.colours = seen.size();
  for (std::size_t k = 0; k < order.size() && k < kUnmatchedListed; ++k) {
    const auto [pixels, first, c] = order[k];
    s.listed.push_back({c, pixels, static_cast<std::int32_t>(first % width),
                        static_cast<std::int32_t>(first / width)});
  }
  return s;
}

void ExpectSame(const UnmatchedSummary& got, const UnmatchedSummary& want) {
  EXPECT_EQ(got.pixels, want.pixels);
  EXPECT_EQ(got.colours, want.colours);
  ASSERT_EQ(got.listed.size(), want.listed.size());
  for (std::size_t k = 0; k < want.listed.size(); ++k) {
    EXPECT_EQ(got.listed[k].rgb, want.listed[k].rgb) << "entry " << k;
    EXPECT_EQ(got.listed[k].pixels, want.listed[k].pixels) << "entry " << k;
    EXPECT_EQ(got.listed[k].first_x, want.listed[k].first_x) << "entry " << k;
    EXPECT_EQ(got.listed[k].first_y, want.listed[k].first_y) << "entry " << k;
  }
}

UnmatchedSummary CountRgb(const Bytes& rgb, const Palette& target, int width, int height) {
  Bytes matched(rgb.size() / 3);
  RemapRgb(rgb.data(), matched.data(), target, static_cast<std::uint16_t>(width),
           static_cast<std::uint16_t>(height));
  UnmatchedSummary s;
  EXPECT_EQ(CountUnmatchedRgb(rgb.data(), matched.data(), target, width, height, &s), kPass);
  // The misses the matcher counts, when it keeps them, give the same count.
  Bytes noted_matched(rgb.size() / 3);
  MissCounts misses;
  RemapRgbNotingMisses(rgb.data(), noted_matched.data(), target, static_cast<std::uint16_t>(width),
                       static_cast<std::uint16_t>(height), &misses);
  EXPECT_EQ(noted_matched, matched);
  UnmatchedSummary from_noted;
  if (CountUnmatchedNoted(misses, width, &from_noted) == kPass) {
    SCOPED_TRACE("from the noted misses");
    ExpectSame(from_noted, s);
  } else {
    EXPECT_FALSE(misses.complete);
  }
  return s;
}

TEST(UnmatchedRgbTest, TiesGoByFirstOccurrenceAndIndexZerosColourIsMatched) {
  const Palette target = DistinctPalette();
  const std::uint32_t background = RgbOf(&target[0]);
  const std::uint32_t in_palette = RgbOf(&target[3 * 9]);
  // A 5 x 2 picture: B and A both miss twice, B first (at 1,0); C once.
  // Index 0's colour and a palette colour are matched.
  const std::uint32_t a = 0xFA0101, b = 0x00FE00, c = 0x123456;
  Bytes rgb;
  for (std::uint32_t colour :
       {background, b, a, in_palette, b, c, a, background, background, in_palette}) {
    Put(rgb, colour);
  }
  const UnmatchedSummary s = CountRgb(rgb, target, 5, 2);
  EXPECT_EQ(s.pixels, 5u);
  EXPECT_EQ(s.colours, 3u);
  ASSERT_EQ(s.listed.size(), 3u);
  EXPECT_EQ(s.listed[0].rgb, b);
  EXPECT_EQ(s.listed[0].first_x, 1);
  EXPECT_EQ(s.listed[1].rgb, a);
  EXPECT_EQ(s.listed[1].pixels, 2u);
  EXPECT_EQ(s.listed[1].first_x, 2);
  EXPECT_EQ(s.listed[2].rgb, c);
  EXPECT_EQ(s.listed[2].first_x, 0);
  EXPECT_EQ(s.listed[2].first_y, 1);
}

// Runs of misses that start the picture, cross a row and end the picture; and
// rows that repeat the row above to the last row, whose misses count as the
// row's while their first pixels stay the row's.
TEST(UnmatchedRgbTest, MissesAtBothEndsAcrossRowsAndInRepeatedRowsAreCounted) {
  const Palette target = DistinctPalette();
  const std::uint32_t kept = RgbOf(&target[3 * 40]);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> row;  // repeated rows times
    int width, rows;
    std::uint64_t pixels;
    std::uint32_t most;  // the first listed colour, and its count and first pixel
    std::uint64_t most_pixels;
    int first_x, first_y;
    std::uint64_t second_pixels;
  };
  for (const Case& c : {
           Case{"both ends",
                {0xFA0101u, 0xFA0101u, kept, 0x0000FEu, 0x0000FEu, kept, 0x0000FEu, 0x0000FEu},
                4,
                1,
                6,
                0x0000FEu,
                4,
                3,
                0,
                2},
           Case{"repeated rows",
                {kept, 0xFA0101u, 0xFA0101u, 0x0000FEu},
                4,
                3,
                9,
                0xFA0101u,
                6,
                1,
                0,
                3},
       }) {
    SCOPED_TRACE(c.name);
    Bytes rgb;
    for (int r = 0; r < c.rows; ++r) {
      for (std::uint32_t colour : c.row) Put(rgb, colour);
    }
    const int height = static_cast<int>(rgb.size() / 3) / c.width;
    const UnmatchedSummary s = CountRgb(rgb, target, c.width, height);
    EXPECT_EQ(s.pixels, c.pixels);
    ASSERT_EQ(s.listed.size(), 2u);
    EXPECT_EQ(s.listed[0].rgb, c.most);
    EXPECT_EQ(s.listed[0].pixels, c.most_pixels);
    EXPECT_EQ(s.listed[0].first_x, c.first_x);
    EXPECT_EQ(s.listed[0].first_y, c.first_y);
    EXPECT_EQ(s.listed[1].pixels, c.second_pixels);
  }
}

TEST(UnmatchedRgbTest, AgreesWithThePlainCountOnManyColoursAndRuns) {
  const Palette target = DistinctPalette();
  struct Case {
    const char* name;
    int width, height;
    int miss_percent;  // of the runs
    std::uint32_t colour_mask;
    bool noted_kept;  // the matcher's misses are of few enough colours to be counted
    bool repeat_rows = false;
  };
  // Thousands of distinct misses grow the table many times; few colours in
  // long runs tie a lot and exercise the run shortcut. Repeated rows are
  // counted from the row above: rows of few runs of misses, and wide rows of
  // many, some of them growing the table.
  for (const Case& c :
       {Case{"gradient", 300, 200, 100, 0xFFFFFF, false},
        Case{"sprite runs", 97, 61, 20, 0x000303, true}, Case{"all matched", 64, 64, 0, 0, true},
        Case{"repeated sprite rows", 97, 61, 20, 0x000303, true, true},
        Case{"repeated rows of many misses", 300, 60, 50, 0x000303, true, true}}) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(11);
    Bytes rgb;
    while (rgb.size() < std::size_t{3} * c.width * c.height) {
      std::uint32_t colour = RgbOf(&target[3 * (rng() & 255)]);
      if (static_cast<int>(rng() % 100) < c.miss_percent) colour ^= (rng() & c.colour_mask) | 1;
      for (std::uint32_t run = 1 + rng() % 8; run > 0; --run) Put(rgb, colour);
    }
    rgb.resize(std::size_t{3} * c.width * c.height);
    if (c.repeat_rows) RepeatSomeRows(rgb, std::size_t{3} * c.width, rng);
    Bytes matched(rgb.size() / 3);
    MissCounts misses;
    RemapRgbNotingMisses(rgb.data(), matched.data(), target, static_cast<std::uint16_t>(c.width),
                         static_cast<std::uint16_t>(c.height), &misses);
    EXPECT_EQ(misses.complete, c.noted_kept);
    ExpectSame(CountRgb(rgb, target, c.width, c.height), ReferenceCount(rgb, target, c.width));
  }
}

// CountUnmatchedIndexed, checked against the count of the pixels the matcher
// notes as it goes.
UnmatchedSummary CountIndexed(const Bytes& indices, const Palette& source, const Palette& target,
                              int width, int height) {
  const auto w = static_cast<std::uint16_t>(width);
  const auto h = static_cast<std::uint16_t>(height);
  Bytes matched(indices.size());
  RemapIndexed(indices.data(), matched.data(), source, target, w, h);
  UnmatchedSummary s;
  CountUnmatchedIndexed(indices.data(), matched.data(), source, target, width, height, &s);
  Bytes noted_matched(indices.size());
  IndexedMisses misses;
  RemapIndexedNotingMisses(indices.data(), noted_matched.data(), source, target, w, h, &misses);
  EXPECT_EQ(noted_matched, matched);
  UnmatchedSummary from_noted;
  CountUnmatchedEntries(misses, source, width, &from_noted);
  SCOPED_TRACE("from the noted pixels");
  ExpectSame(from_noted, s);
  return s;
}

// The count of an indexed picture with misses, from the matcher and from the
// plain pass, against the reference count of the same picture as RGB.
void ExpectIndexedCountAgrees(const Bytes& indices, const Palette& source, const Palette& target,
                              int width, int height) {
  Bytes rgb;
  for (std::uint8_t v : indices) rgb.insert(rgb.end(), &source[3 * v], &source[3 * v] + 3);
  const UnmatchedSummary s = CountIndexed(indices, source, target, width, height);
  ExpectSame(s, ReferenceCount(rgb, target, width));
  EXPECT_GT(s.pixels, 0u);
}

TEST(UnmatchedIndexedTest, CountsColoursOfTheSourcePaletteByColour) {
  const Palette target = DistinctPalette();
  Palette source = target;
  // Entries 5 and 6 hold one colour the target lacks, 7 another; 8 holds index
  // 0's colour (matched); 9 lacks a colour but no pixel uses it.
  for (int e : {5, 6}) std::fill_n(&source[3 * e], 3, std::uint8_t{1});
  source[3 * 7] = 250, source[3 * 7 + 1] = 1, source[3 * 7 + 2] = 1;
  std::copy_n(&target[0], 3, &source[3 * 8]);
  std::fill_n(&source[3 * 9], 3, std::uint8_t{2});
  const Bytes indices = {3, 7, 8, 6, 5, 7, 7, 5};  // 4 x 2
  const UnmatchedSummary s = CountIndexed(indices, source, target, 4, 2);
  EXPECT_EQ(s.pixels, 6u);
  EXPECT_EQ(s.colours, 2u);
  ASSERT_EQ(s.listed.size(), 2u);
  // Three pixels each: 0xFA0101 first seen at (1,0), 0x010101 at (3,0).
  EXPECT_EQ(s.listed[0].rgb, 0xFA0101u);
  EXPECT_EQ(s.listed[0].pixels, 3u);
  EXPECT_EQ(s.listed[1].rgb, 0x010101u);
  EXPECT_EQ(s.listed[1].pixels, 3u);
  EXPECT_EQ(s.listed[1].first_x, 3);
  EXPECT_EQ(s.listed[1].first_y, 0);
}

TEST(UnmatchedIndexedTest, AgreesWithThePlainCountOfTheSameColours) {
  const Palette target = DistinctPalette();
  Palette source = target;
  for (int e : {0, 7, 100, 101, 250}) source[3 * e + 2] ^= 1;  // colours target lacks
  std::copy_n(&source[3 * 7], 3, &source[3 * 8]);              // one of them twice
  std::copy_n(&target[0], 3, &source[3 * 9]);                  // index 0's colour
  std::mt19937 rng(4);
  // Rows repeated or not; the wide picture's rows hold many misses each.
  for (const auto& [width, height, repeat_rows] :
       {std::tuple{203, 37, false}, std::tuple{203, 37, true}, std::tuple{1500, 9, true}}) {
    SCOPED_TRACE(std::to_string(width) + (repeat_rows ? " repeated rows" : ""));
    Bytes indices;
    while (indices.size() < static_cast<std::size_t>(width * height)) {
      const auto v = static_cast<std::uint8_t>(
          rng() % 16 < 3 ? (Bytes{0, 7, 8, 9, 100, 101, 250}[rng() % 7]) : rng());
      indices.insert(indices.end(), 1 + rng() % 12, v);
    }
    indices.resize(static_cast<std::size_t>(width * height));
    if (repeat_rows) RepeatSomeRows(indices, static_cast<std::size_t>(width), rng);
    ExpectIndexedCountAgrees(indices, source, target, width, height);
  }
}

// Every index 1 to 255 taken by an entry that matches: the matcher has no
// index to spare for marking the misses, and notes them pixel by pixel.
TEST(UnmatchedIndexedTest, CountsWhenNoIndexIsLeftToSpare) {
  const Palette target = DistinctPalette();
  Palette source = target;
  source[0] ^= 1;  // entry 0 misses; entries 1 to 255 keep their indices
  std::mt19937 rng(8);
  const int width = 61, height = 23;
  Bytes indices;
  while (indices.size() < static_cast<std::size_t>(width * height)) {
    indices.insert(indices.end(), 1 + rng() % 9, static_cast<std::uint8_t>(rng() % 4 ? rng() : 0));
  }
  indices.resize(static_cast<std::size_t>(width * height));
  RepeatSomeRows(indices, static_cast<std::size_t>(width), rng);
  ExpectIndexedCountAgrees(indices, source, target, width, height);
}

TEST(UnmatchedPictureTest, MissesKeepTheirColourTheRestFadesToLightGrey) {
  const Palette target = DistinctPalette();
  const std::uint32_t kept = RgbOf(&target[3 * 40]);
  Bytes rgb;
  for (std::uint32_t colour : {kept, 0xFA0101u, RgbOf(&target[0]), 0x000000u, 0x0000FEu, kept}) {
    Put(rgb, colour);
  }
  Bytes matched(6);
  RemapRgb(rgb.data(), matched.data(), target, 3, 2);
  ScopedTempDir dir;
  const std::string path = dir.File("a.unmatched.png");
  ASSERT_EQ(WriteUnmatchedPicture(path.c_str(), rgb.data(), nullptr, matched.data(), target, 3, 2),
            kPass);
  SourceReader file = ReaderFromBytes(ReadFileBytes(path));
  const PixelBuffer got = DecodePng(file);
  Bytes want;
  for (std::size_t i = 0; i < 6; ++i) {
    const bool miss = i == 1 || i == 3 || i == 4;
    for (int c = 0; c < 3; ++c) {
      const std::uint8_t v = rgb[3 * i + c];
      want.push_back(miss ? v : static_cast<std::uint8_t>(192 + v / 4));
    }
  }
  EXPECT_EQ(Bytes(got.begin(), got.end()), want);

  // A folder that is not there: refused, and nothing is left behind.
  const std::string nowhere = dir.File("gone/a.unmatched.png");
  EXPECT_EQ(
      WriteUnmatchedPicture(nowhere.c_str(), rgb.data(), nullptr, matched.data(), target, 3, 2),
      kFail);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(PaletteCheckTest, DuplicatesListEveryIndexLowestFirst) {
  Palette p = DistinctPalette();
  std::copy_n(&p[3 * 200], 3, &p[3 * 17]);
  std::copy_n(&p[3 * 200], 3, &p[3 * 3]);
  std::copy_n(&p[3 * 9], 3, &p[3 * 255]);
  const std::vector<DuplicateColour> d = FindDuplicateColours(p);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].rgb, RgbOf(&p[3 * 3]));
  EXPECT_EQ(d[0].indices, (std::vector<std::uint8_t>{3, 17, 200}));
  EXPECT_EQ(d[1].indices, (std::vector<std::uint8_t>{9, 255}));
  EXPECT_TRUE(FindDuplicateColours(DistinctPalette()).empty());
}

TEST(PaletteCheckTest, SixBitMeansEveryByteAtMost63) {
  Palette p{};
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i % 64);
  EXPECT_EQ(IsSixBitPalette(p), kPass);
  p[767] = 64;
  EXPECT_EQ(IsSixBitPalette(p), kFail);
  EXPECT_EQ(IsSixBitPalette(DistinctPalette()), kFail);
}

}  // namespace
