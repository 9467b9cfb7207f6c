// The prober and dispatcher over both paths: a file read whole and the same
// file read through a window decode alike, and the whole-file fast paths (the
// RGB picture made in the file's own buffer, the rows matched where they lie)
// give what the plain row reader gives, also for cut files.
#include "convert/source_kinds.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/job.h"
#include "convert/palette.h"
#include "convert/unmatched.h"
#include "formats/bmp/bmp.h"
#include "formats/bytes.h"
#include "formats/pcx/pcx.h"
#include "formats/png/png_reader.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace {

// The plain row reader's picture of the file, through a window.
PixelBuffer PlainRgb(const Bytes& file) {
  SourceReader f = ReaderFromBytes(file, ReaderPath::kWindow);
  BmpFileHeader fh;
  ReadBmpFileHeader(fh, f);
  BmpInfoHeader ih;
  ReadBmpInfoHeader(ih, f);
  SeekBmpPixelData(fh, f);
  const auto width = static_cast<std::int32_t>(LoadLe32(&ih.bytes[kBiWidth]));
  const auto height = static_cast<std::int32_t>(LoadLe32(&ih.bytes[kBiHeight]));
  return ReadBmpRgbRows(width, height, LoadLe16(&ih.bytes[kBiBitCount]) == 32 ? 1 : 0, f);
}

DecodedSource Decode(const Bytes& file, ReaderPath path, const Palette* target, bool note = false,
                     std::size_t strip_pixels = kStripPixels) {
  SourceReader reader = ReaderFromBytes(file, path);
  DecodeWish wish;
  wish.target = target;
  wish.note = note;
  wish.strip_pixels = strip_pixels;
  DecodedSource d;
  DecodeSource(reader, wish, &d);
  return d;
}

TEST(SourceDecode, TruecolourBmpInPlaceAndMatchedAgreeWithThePlainReader) {
  const Palette palette = DistinctPalette();
  struct Case {
    int width;
    int height;
    int bits;
    bool top_down;
  };
  for (const Case& c : {Case{5, 4, 24, false}, Case{5, 4, 24, true}, Case{7, 3, 32, false},
                        Case{1, 6, 24, false}, Case{6, 5, 32, true}}) {
    BmpLayout layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.bits = c.bits;
    layout.top_down = c.top_down;
    for (int i = 0; i < c.width * c.height; ++i) {
      // Palette colours, every third one off by one in blue.
      const int e = (i * 29) % 256;
      layout.pixels.push_back(palette[3 * e]);
      layout.pixels.push_back(palette[3 * e + 1]);
      layout.pixels.push_back(static_cast<std::uint8_t>(palette[3 * e + 2] + (i % 3 == 0)));
    }
    const Bytes whole = MakeBmp(layout);
    // Whole, cut inside a pixel, inside a row, right after the headers, and
    // with the pixel data moved on by a gap.
    std::vector<Bytes> files = {whole, Bytes(whole.begin(), whole.end() - 2),
                                Bytes(whole.begin(), whole.end() - 9),
                                Bytes(whole.begin(), whole.begin() + 54)};
    Bytes gap = whole;
    gap.insert(gap.begin() + 54, 7, 0xEE);
    PutLe32(gap, 10, 54 + 7);
    files.push_back(gap);
    for (std::size_t k = 0; k < files.size(); ++k) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                   std::to_string(c.bits) + (c.top_down ? " top-down" : "") + " file " +
                   std::to_string(k));
      const PixelBuffer expected = PlainRgb(files[k]);
      ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.width * c.height * 3));
      PixelBuffer want(static_cast<std::size_t>(c.width * c.height));
      RemapRgb(expected.data(), want.data(), palette, static_cast<std::uint16_t>(c.width),
               static_cast<std::uint16_t>(c.height));
      for (const ReaderPath path :
           {ReaderPath::kWhole, ReaderPath::kWindow, ReaderPath::kDeferred}) {
        SCOPED_TRACE(ReaderPathName(path));
        const DecodedSource rgb = Decode(files[k], path, nullptr);
        EXPECT_FALSE(rgb.matched);
        EXPECT_EQ(rgb.pixels, expected);
        const DecodedSource matched = Decode(files[k], path, &palette);
        ASSERT_TRUE(matched.matched);
        EXPECT_EQ(matched.pixels, want);
      }
    }
  }
}

// A truecolour PNG of rgb (three bytes a pixel), with an alpha byte after each
// pixel when alpha is set.
PngLayout PngOf(const Bytes& rgb, int width, int height, bool alpha) {
  PngLayout png;
  png.width = width;
  png.height = height;
  png.color_type = alpha ? kPngColorRgbAlpha : kPngColorRgb;
  png.bit_depth = 8;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    png.samples.insert(png.samples.end(), rgb.begin() + static_cast<std::ptrdiff_t>(i),
                       rgb.begin() + static_cast<std::ptrdiff_t>(i + 3));
    if (alpha) png.samples.push_back(static_cast<std::uint8_t>(i));
  }
  return png;
}

// RGB and RGBA rows matched in strips as they are unfiltered give the indices
// of the RGB picture matched whole.
TEST(SourceDecode, TruecolourPngMatchedAgreesWithItsRgbPicture) {
  const Palette palette = DistinctPalette();
  const int width = 37;
  const int height = 9;
  Bytes rgb;
  for (int i = 0; i < width * height; ++i) {
    // Runs of palette colours, every seventh run off by one in red.
    const int run = i / 5;
    const int e = (run * 53) % 256;
    rgb.insert(rgb.end(), {static_cast<std::uint8_t>(palette[3 * e] + (run % 7 == 0)),
                           palette[3 * e + 1], palette[3 * e + 2]});
  }
  PixelBuffer want(static_cast<std::size_t>(width * height));
  RemapRgb(rgb.data(), want.data(), palette, width, height);
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "RGBA" : "RGB");
    const Bytes file = MakePng(PngOf(rgb, width, height, alpha));
    for (const std::size_t strip_pixels : {std::size_t{1}, std::size_t{100}, kStripPixels}) {
      const DecodedSource d = Decode(file, ReaderPath::kWhole, &palette, false, strip_pixels);
      ASSERT_EQ(d.result, kConverted);
      ASSERT_TRUE(d.matched);
      EXPECT_EQ(d.pixels, want) << strip_pixels;
    }
  }
}

// The count from the misses noted while matching strips of rows must be the
// count of the whole RGB picture: pixels, colours, the order of ties and each
// colour's first position, top row first whichever way the file stores rows.
TEST(SourceDecode, MissesNotedInStripsCountAsTheWholePicture) {
  const Palette palette = DistinctPalette();
  // None of these is in the palette; index 0's colour is (0, 255, 0).
  const std::uint32_t kMissA = 0xFA0101;
  const std::uint32_t kMissB = 0x090909;
  const std::uint32_t kMissC = 0xC86432;
  const std::uint32_t kTieTop = 0x102030;     // two pixels in the top row
  const std::uint32_t kTieBottom = 0x302010;  // two pixels in the bottom row
  struct Case {
    int width;
    int height;
    int bits;
    bool top_down;
    std::size_t strip_pixels;
  };
  for (const Case& c :
       {Case{6, 7, 24, false, 12}, Case{6, 7, 24, true, 12}, Case{9, 5, 32, false, 9},
        Case{9, 5, 32, true, 20}, Case{5, 8, 24, false, 3}, Case{7, 6, 32, true, kStripPixels}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                 std::to_string(c.bits) + (c.top_down ? " top-down" : "") + " strips of " +
                 std::to_string(c.strip_pixels));
    BmpLayout layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.bits = c.bits;
    layout.top_down = c.top_down;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const int e = (x * 7 + y * 13) % 256;
        std::uint32_t rgb = (std::uint32_t{palette[3 * e]} << 16) |
                            (std::uint32_t{palette[3 * e + 1]} << 8) | palette[3 * e + 2];
        if ((x * y) % 4 == 3) rgb = 0x00FF00;
        // A run over the end of each odd row into the next one.
        if (y % 2 == 1 && x >= c.width - 2) rgb = kMissA;
        if (y % 2 == 0 && y > 0 && x < 2) rgb = kMissA;
        if ((x + 2 * y) % 5 == 0) rgb = kMissB;
        if (x == c.width / 2 && y % 3 == 2) rgb = kMissC;
        if (y == 0 && (x == 1 || x == c.width - 1)) rgb = kTieTop;
        if (y == c.height - 1 && (x == 0 || x == 2)) rgb = kTieBottom;
        layout.pixels.push_back(static_cast<std::uint8_t>(rgb >> 16));
        layout.pixels.push_back(static_cast<std::uint8_t>(rgb >> 8));
        layout.pixels.push_back(static_cast<std::uint8_t>(rgb));
      }
    }
    const Bytes whole = MakeBmp(layout);
    const auto w = static_cast<std::uint16_t>(c.width);
    const auto h = static_cast<std::uint16_t>(c.height);
    // The same pixels as a PNG, its rows matched in strips as they are decoded.
    const Bytes png = MakePng(PngOf(layout.pixels, c.width, c.height, c.bits == 32));
    // Whole, its rows matched where they lie, and cut inside its last row in
    // the file, its rows matched in strips (what the file lacks reads as black).
    for (const Bytes& file : {whole, Bytes(whole.begin(), whole.end() - 4), png}) {
      SCOPED_TRACE(file == png ? "png" : file.size() == whole.size() ? "whole" : "cut");
      const DecodedSource rgb = Decode(file, ReaderPath::kWhole, nullptr);
      ASSERT_EQ(rgb.pixels.size(), static_cast<std::size_t>(c.width * c.height * 3));
      PixelBuffer want(static_cast<std::size_t>(c.width * c.height));
      RemapRgb(rgb.pixels.data(), want.data(), palette, w, h);
      UnmatchedSummary expected;
      ASSERT_EQ(
          CountUnmatchedRgb(rgb.pixels.data(), want.data(), palette, c.width, c.height, &expected),
          kPass);
      ASSERT_GE(expected.colours, 5u);

      for (const ReaderPath path :
           {ReaderPath::kWhole, ReaderPath::kWindow, ReaderPath::kDeferred}) {
        // A PNG is matched as it is decoded only when it is read whole.
        if (file == png && path == ReaderPath::kWindow) continue;
        SCOPED_TRACE(ReaderPathName(path));
        const DecodedSource strips = Decode(file, path, &palette, true, c.strip_pixels);
        ASSERT_TRUE(strips.matched);
        ASSERT_TRUE(strips.noted);
        EXPECT_EQ(strips.pixels, want);
        UnmatchedSummary got;
        ASSERT_EQ(CountUnmatchedNoted(strips.misses, c.width, &got), kPass);
        EXPECT_EQ(got.pixels, expected.pixels);
        EXPECT_EQ(got.colours, expected.colours);
        ASSERT_EQ(got.listed.size(), expected.listed.size());
        for (std::size_t i = 0; i < got.listed.size(); ++i) {
          SCOPED_TRACE("listed " + std::to_string(i));
          EXPECT_EQ(got.listed[i].rgb, expected.listed[i].rgb);
          EXPECT_EQ(got.listed[i].pixels, expected.listed[i].pixels);
          EXPECT_EQ(got.listed[i].first_x, expected.listed[i].first_x);
          EXPECT_EQ(got.listed[i].first_y, expected.listed[i].first_y);
        }
      }
    }
  }
}

// Misses of more colours than are worth noting leave the RGB picture, to be
// counted whole.
TEST(SourceDecode, TooManyMissesToNoteGiveTheRgbPicture) {
  const Palette palette = DistinctPalette();
  BmpLayout layout;
  layout.width = 16;
  layout.height = 16;
  for (int i = 0; i < 256; ++i) {
    layout.pixels.push_back(static_cast<std::uint8_t>(i));
    layout.pixels.push_back(static_cast<std::uint8_t>(i));
    layout.pixels.push_back(7);
  }
  for (const Bytes& file : {MakeBmp(layout), MakePng(PngOf(layout.pixels, 16, 16, false))}) {
    const DecodedSource rgb = Decode(file, ReaderPath::kWhole, nullptr);
    for (const ReaderPath path : {ReaderPath::kWhole, ReaderPath::kWindow}) {
      SCOPED_TRACE(ReaderPathName(path));
      const DecodedSource strips = Decode(file, path, &palette, true, 128);
      EXPECT_FALSE(strips.matched);
      EXPECT_FALSE(strips.noted);
      EXPECT_EQ(strips.misses.table.used, 0u);
      EXPECT_EQ(strips.pixels, rgb.pixels);
    }
  }
}

// Files whose reading depends on where things lie in them: each must decode
// the same through a window as read whole, and to the picture and palette
// named.
struct BothPathsCase {
  const char* name;
  Bytes file;
  int result;
  Bytes pixels;                        // indices into its own palette
  std::size_t palette_entry;           // an entry of its own palette to check...
  std::array<std::uint8_t, 3> colour;  // ...against this colour
};

void PrintTo(const BothPathsCase& c, std::ostream* os) { *os << c.name; }

// Poison between the two-entry palette and the rows at bfOffBits.
Bytes EightBitBmpWithGap() {
  return WithGap(MakeBmp({.width = 4,
                          .height = 1,
                          .bits = 8,
                          .pixels = {1, 0, 1, 1},
                          .palette = DistinctPalette(),
                          .clr_used = 2}),
                 6, 0xEE);
}

// A one-plane PCX with bytes between its rows and its trailer.
Bytes PcxWithTrailerLater(std::size_t between) {
  Palette palette = DistinctPalette();
  Bytes file = MakePcx8(3, 2, {1, 2, 3, 4, 5, 6}, palette);
  file.insert(file.end() - static_cast<std::ptrdiff_t>(kPcxTrailerBytes), between, 0x0B);
  return file;
}

Bytes Cut(Bytes file, std::size_t size) {
  file.resize(size);
  return file;
}

const Palette kDistinct = DistinctPalette();

const BothPathsCase kBothPathsCases[] = {
    {"BmpRowsAtOffBitsAfterAGap",
     EightBitBmpWithGap(),
     kConverted,
     {1, 0, 1, 1},
     1,
     {kDistinct[3], kDistinct[4], kDistinct[5]}},
    {"PcxTrailerRightAfterTheRows",
     PcxWithTrailerLater(0),
     kConverted,
     {1, 2, 3, 4, 5, 6},
     6,
     {kDistinct[18], kDistinct[19], kDistinct[20]}},
    {"PcxTrailerLaterThanTheRows",
     PcxWithTrailerLater(20),
     kConverted,
     {1, 2, 3, 4, 5, 6},
     6,
     {kDistinct[18], kDistinct[19], kDistinct[20]}},
    // No trailer: the grey ramp stands for the palette.
    {"PcxWithoutTrailer",
     Cut(PcxWithTrailerLater(0), PcxWithTrailerLater(0).size() - 769),
     kConverted,
     {1, 2, 3, 4, 5, 6},
     6,
     {6, 6, 6}},
    {"PcxCutInItsHeader", Cut(PcxWithTrailerLater(0), 100), kShorterThanHeader, {}, 0, {}},
    {"BmpCutInItsHeader", Cut(EightBitBmpWithGap(), 30), kShorterThanHeader, {}, 0, {}},
    {"NoImage", Bytes(300, 'x'), kNotSupported, {}, 0, {}},
};

class DecodeBothPaths : public testing::TestWithParam<BothPathsCase> {};

TEST_P(DecodeBothPaths, WindowDecodesAsWhole) {
  const BothPathsCase& c = GetParam();
  for (const ReaderPath path : {ReaderPath::kWhole, ReaderPath::kWindow, ReaderPath::kDeferred}) {
    SCOPED_TRACE(ReaderPathName(path));
    const DecodedSource d = Decode(c.file, path, nullptr);
    ASSERT_EQ(d.result, c.result);
    if (c.result != kConverted) continue;
    ASSERT_TRUE(d.indexed);
    EXPECT_EQ(d.pixels, c.pixels);
    const std::size_t e = c.palette_entry;
    EXPECT_EQ(
        (std::array<std::uint8_t, 3>{d.palette[3 * e], d.palette[3 * e + 1], d.palette[3 * e + 2]}),
        c.colour);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DecodeBothPaths, testing::ValuesIn(kBothPathsCases),
                         [](const auto& row) { return std::string(row.param.name); });

// One-plane PCX rows matched as they are decoded, through the trailer guessed
// from the file's end, give the plain decode's indices matched, whichever way
// the trailer is found and whatever the file lacks.
Bytes PcxRows() {
  Bytes indices;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 37; ++x) {
      // Runs, a row repeated now and then, and entries the target lacks.
      const int v = y % 3 == 2 ? (y - 1) * 7 + x / 4 : y * 7 + x / 4;
      indices.push_back(static_cast<std::uint8_t>(v * 11 % 256));
    }
  }
  return MakePcx8(37, 9, indices, DistinctPalette());
}

Bytes WithBytesPerLine(Bytes file, std::uint16_t bytes_per_line) {
  file[kPcxBytesPerLine] = static_cast<std::uint8_t>(bytes_per_line);
  file[kPcxBytesPerLine + 1] = static_cast<std::uint8_t>(bytes_per_line >> 8);
  return file;
}

// A second trailer, of another palette, right after the rows.
Bytes WithTrailerAfterTheRows() {
  Bytes file = PcxRows();
  Bytes trailer(kPcxTrailerBytes, 0x33);
  trailer[0] = kPcxPaletteMarker;
  file.insert(file.end() - static_cast<std::ptrdiff_t>(kPcxTrailerBytes), trailer.begin(),
              trailer.end());
  return file;
}

// Codes missing just before the trailer: the rows run on into it.
Bytes WithCodesMissing() {
  Bytes file = PcxRows();
  const auto trailer = file.end() - static_cast<std::ptrdiff_t>(kPcxTrailerBytes);
  file.erase(trailer - 30, trailer);
  return file;
}

// Rows to 100 where the codes and a trailer of literals hold 9: the file ends
// inside a row.
Bytes WithRowsPastTheEnd() {
  Palette ones;
  ones.fill(1);
  Bytes indices(37 * 9, 1);
  Bytes file = MakePcx8(37, 9, indices, ones);
  file[kPcxYMax] = 99;
  return file;
}

struct PcxMatchCase {
  const char* name;
  Bytes file;
  bool matched;  // as decoded; else the plain decode is given, to be matched after
};

class PcxMatchedAsDecoded : public testing::TestWithParam<PcxMatchCase> {};

TEST_P(PcxMatchedAsDecoded, SameIndicesAsThePlainDecodeMatched) {
  // Another order of the same colours, and entry 5's colour left out.
  Palette target{};
  const Palette own = DistinctPalette();
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) target[3 * i + c] = own[3 * ((i * 101 + 7) % 256) + c];
  }
  target[3 * 200] ^= 0x40;
  for (const ReaderPath path : {ReaderPath::kWhole, ReaderPath::kWindow, ReaderPath::kDeferred}) {
    SCOPED_TRACE(ReaderPathName(path));
    const DecodedSource plain = Decode(GetParam().file, path, nullptr);
    const DecodedSource matched = Decode(GetParam().file, path, &target);
    ASSERT_EQ(matched.result, plain.result);
    if (plain.result != kConverted) continue;
    ASSERT_TRUE(plain.indexed);
    ASSERT_EQ(matched.matched, GetParam().matched);
    if (!matched.matched) {
      EXPECT_EQ(matched.pixels, plain.pixels);
      EXPECT_EQ(matched.palette, plain.palette);
      continue;
    }
    PixelBuffer want(plain.pixels.size());
    RemapIndexed(plain.pixels.data(), want.data(), plain.palette, target,
                 static_cast<std::uint16_t>(plain.width), static_cast<std::uint16_t>(plain.height));
    EXPECT_EQ(matched.pixels, want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trailers, PcxMatchedAsDecoded,
    testing::Values(
        PcxMatchCase{"TrailerEndsTheFile", PcxRows(), true},
        PcxMatchCase{"TrailerLaterThanTheRows", PcxWithTrailerLater(20), true},
        PcxMatchCase{"NoTrailer", Cut(PcxRows(), PcxRows().size() - kPcxTrailerBytes), false},
        PcxMatchCase{"AnotherTrailerRightAfterTheRows", WithTrailerAfterTheRows(), false},
        PcxMatchCase{"CodesMissingBeforeTheTrailer", WithCodesMissing(), true},
        PcxMatchCase{"FileEndsInsideARow", WithRowsPastTheEnd(), false},
        PcxMatchCase{"ScanLinesShorterThanTheWidth", WithBytesPerLine(PcxRows(), 30), true},
        PcxMatchCase{"ScanLinesLongerThanTheWidth", WithBytesPerLine(PcxRows(), 40), true}),
    [](const auto& row) { return std::string(row.param.name); });

// A file that holds more than its size said when it was opened is refused,
// never converted cut at that size.
TEST(SourceChanged, FileHoldingMoreThanItsSizeIsRefused) {
  const Palette palette = DistinctPalette();
  ConvertedPicture picture;
  int system_error = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "rb")) {
    std::fclose(f);
    EXPECT_EQ(ReadSourceFile("/proc/self/status", 0, palette, &picture, &system_error),
              kSourceChanged);
  }
  // A source grown after it was opened, read through a window.
  ScopedTempDir dir;
  const std::string name = dir.File("grows.pcx");
  const Bytes file = PcxWithTrailerLater(0);
  WriteFileBytes(name, file);
  SourceReader source;
  ASSERT_EQ(OpenSource(name.c_str(), &source, &system_error, 0), kConverted);
  Bytes longer = file;
  longer.insert(longer.end(), 100, 0x0B);
  WriteFileBytes(name, longer);
  EXPECT_EQ(ReadSource(source, 0, palette, &picture, &system_error), kSourceChanged);
  EXPECT_TRUE(picture.pixels.empty());
}

// A deferred reader finds a file grown after it was opened, whether its
// windows of rows reach the end or bytes follow the rows; one that shrank is
// converted as a file of its new size read whole would be.
TEST(SourceChanged, DeferredReaderFindsTheFileChanged) {
  const Palette palette = DistinctPalette();
  BmpLayout layout;
  layout.width = 9;
  layout.height = 20;
  for (int i = 0; i < 9 * 20; ++i) {
    const int e = i / 4 % 256;
    layout.pixels.insert(layout.pixels.end(),
                         {palette[3 * e], palette[3 * e + 1], palette[3 * e + 2]});
  }
  const Bytes rows_last = MakeBmp(layout);
  Bytes bytes_after = rows_last;
  bytes_after.insert(bytes_after.end(), 3 * kTestDeferredWindowBytes, 0x0B);
  const auto open_deferred = [](const std::string& name, SourceReader* reader) {
    UniqueFile file(std::fopen(name.c_str(), "rb"));
    ASSERT_TRUE(file);
    ASSERT_EQ(OpenSourceReader(file.get(), reader, kDeferredWholeBytes, kTestWindowBytes, 0,
                               kTestDeferredWindowBytes),
              kReaderOpened);
    ASSERT_TRUE(reader->deferred);
    reader->file = std::move(file);
  };
  ScopedTempDir dir;
  const std::string name = dir.File("changes.bmp");
  for (const Bytes& file : {rows_last, bytes_after}) {
    SCOPED_TRACE(file.size());
    WriteFileBytes(name, file);
    ConvertedPicture picture;
    int system_error = 0;
    {
      SourceReader source;
      open_deferred(name, &source);
      ASSERT_EQ(ReadSource(source, 0, palette, &picture, &system_error), kConverted);
      const DecodedSource whole = Decode(file, ReaderPath::kWhole, &palette);
      EXPECT_EQ(picture.pixels, whole.pixels);
    }
    {
      SourceReader source;
      open_deferred(name, &source);
      Bytes longer = file;
      longer.push_back(0x0B);
      WriteFileBytes(name, longer);
      EXPECT_EQ(ReadSource(source, 0, palette, &picture, &system_error), kSourceChanged);
    }
    {
      WriteFileBytes(name, file);
      SourceReader source;
      open_deferred(name, &source);
      const Bytes shorter(file.begin(), file.begin() + 54 + 3 * 28 + 5);
      WriteFileBytes(name, shorter);
      ConvertedPicture cut;
      ASSERT_EQ(ReadSource(source, 0, palette, &cut, &system_error), kConverted);
      EXPECT_EQ(cut.pixels, Decode(shorter, ReaderPath::kWhole, &palette).pixels);
    }
  }
}

}  // namespace
