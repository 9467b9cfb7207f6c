#include "formats/bmp/bmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "convert/job.h"
#include "formats/bytes.h"
#include "formats/pcx/pcx.h"
#include "testing/fixtures.h"
#include "testing/reference_remap.h"
#include "testing/test_util.h"

namespace {

// File offsets of the fields the tests patch.
constexpr std::size_t kHeaderAt = kBmpFileHeaderBytes;
constexpr std::size_t kWidthAt = kHeaderAt + kBiWidth;
constexpr std::size_t kHeightAt = kHeaderAt + kBiHeight;
constexpr std::size_t kBitCountAt = kHeaderAt + kBiBitCount;
constexpr std::size_t kClrUsedAt = kHeaderAt + kBiClrUsed;

// Every picture is converted against this palette: 256 distinct colours, so
// each matched index names the colour it came from.
const Palette kTarget = DistinctPalette();

// What the conversion of a whole file gives: the job's result, the output
// file and its indices.
struct Converted {
  int result = -1;
  Bytes output;
  Bytes indices;
};

// The file converted by the job, once read whole and once through a window,
// which must agree.
Converted Convert(const Bytes& file) {
  ScopedTempDir dir;
  const std::string source = dir.File("source.bmp");
  WriteFileBytes(source, file);
  Converted c;
  ConvertOutcome outcome;
  c.result = ConvertSource(source.c_str(), dir.path().string().c_str(), 0, kTarget, &outcome);
  const ConvertedFile windowed = ConvertThroughWindow(source, kTarget);
  EXPECT_EQ(windowed.result, c.result) << "through a window";
  if (c.result != kConverted) return c;
  c.output = ReadFileBytes(outcome.output_path);
  EXPECT_EQ(windowed.output, c.output) << "through a window";
  SourceReader f = ReaderFromBytes(c.output);
  PcxHeader header;
  if (ReadPcxHeader(header, f) == 1) c.indices = DecodePcx8(header, f);
  return c;
}

// The indices a layout's picture must convert to: its colours looked up by the
// plain linear search. `palette` stands for the source palette as the reader
// must take it from the file (the layout's own by default).
Bytes Expected(const BmpLayout& layout, const Palette* palette = nullptr) {
  const auto width = static_cast<std::uint16_t>(layout.width);
  const auto height = static_cast<std::uint16_t>(layout.height);
  Bytes out(static_cast<std::size_t>(width) * height);
  if (layout.bits == 8) {
    ReferenceRemapIndexed(layout.pixels.data(), out.data(), palette ? *palette : layout.palette,
                          kTarget, width, height);
  } else {
    ReferenceRemapRgb(layout.pixels.data(), out.data(), kTarget, width, height);
  }
  return out;
}

// The source palette as the palette reader takes it, the position right after
// the header as the job leaves it.
Palette ReadPalette(const Bytes& file) {
  SourceReader f = ReaderFromBytes(file);
  BmpFileHeader file_header;
  ReadBmpFileHeader(file_header, f);
  Palette palette{};
  if (BmpHeaderKind(f) == kBmpCoreHeader) {
    BmpCoreHeader core;
    ReadBmpCoreHeader(core, f);
    ReadBmpCorePalette(palette, file_header, f);
  } else {
    BmpInfoHeader info;
    ReadBmpInfoHeader(info, f);
    ReadBmpInfoPalette(palette, info, f);
  }
  return palette;
}

// A palette holding the first `entries` of `palette` and black after them.
Palette FirstEntries(const Palette& palette, std::size_t entries) {
  Palette p{};
  std::copy_n(palette.begin(), 3 * entries, p.begin());
  return p;
}

Bytes Sequence(std::size_t count, int start) {
  Bytes b(count);
  for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(start + 7 * i);
  return b;
}

// Pixels of target colours other than index 0's, so a misread byte shows as a
// different index.
BmpLayout Rgb(int width, int height, int bits) {
  BmpLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bits = bits;
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
       ++i) {
    const std::size_t index = 1 + (1 + 7 * i) % 255;
    layout.pixels.insert(layout.pixels.end(),
                         kTarget.begin() + static_cast<std::ptrdiff_t>(3 * index),
                         kTarget.begin() + static_cast<std::ptrdiff_t>(3 * index + 3));
  }
  return layout;
}

BmpLayout Indexed(int width, int height, bool core = false) {
  BmpLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bits = 8;
  layout.core = core;
  layout.palette = DistinctPalette();
  layout.pixels = Sequence(static_cast<std::size_t>(width * height), 3);
  return layout;
}

// `count` bytes of `poison` inserted before the rows, bfOffBits moved past them.

// A core-header file keeping only `entries` palette entries, bfOffBits right
// after them.
Bytes ShortCorePalette(const BmpLayout& layout, std::size_t entries) {
  const Bytes full = MakeBmp(layout);
  const std::size_t palette_at = kBmpFileHeaderBytes + kBmpCoreHeaderBytes;
  const auto kept = static_cast<std::ptrdiff_t>(palette_at + 3 * entries);
  const auto rows_at = static_cast<std::ptrdiff_t>(palette_at + 768);
  Bytes file(full.size() - static_cast<std::size_t>(rows_at - kept));
  std::copy(full.begin(), full.begin() + kept, file.begin());
  std::copy(full.begin() + rows_at, full.end(), file.begin() + kept);
  StoreLe32(file.data() + kBfOffBits, static_cast<std::uint32_t>(kept));
  return file;
}

TEST(BmpHeaders, IsBmpTakesOnlyBM) {
  const struct {
    std::uint8_t first, second;
    int expected;
  } cases[] = {{'B', 'M', kPass}, {'M', 'B', kFail}, {'B', 'A', kFail}, {0, 0, kFail}};
  for (const auto& c : cases) {
    BmpFileHeader header;
    header.bytes[0] = c.first;
    header.bytes[1] = c.second;
    EXPECT_EQ(IsBmp(header), c.expected) << c.first << c.second;
  }
}

TEST(BmpHeaders, KindFromSizeFieldLeavesThePosition) {
  const struct {
    Bytes size;
    int expected;
  } cases[] = {
      {{12, 0, 0, 0}, kBmpCoreHeader},
      {{40, 0, 0, 0}, kBmpInfoHeader},
      {{64, 0, 0, 0}, kBmpOtherHeader},
      {{108, 0, 0, 0}, kBmpOtherHeader},
      {{124, 0, 0, 0}, kBmpOtherHeader},
      {{40, 0, 0, 1}, kBmpOtherHeader},
      {{40, 0}, kBmpOtherHeader},  // unreadable: the file ends inside the field
      {{}, kBmpOtherHeader},
  };
  for (const auto& c : cases) {
    Bytes file(14 + c.size.size(), 0);
    std::copy(c.size.begin(), c.size.end(), file.begin() + 14);
    SourceReader f = ReaderFromBytes(file, ReaderPath::kWindow);
    SourceSeek(f, 14);
    EXPECT_EQ(BmpHeaderKind(f), c.expected) << c.size.size();
    EXPECT_EQ(SourceTell(f), 14u);
  }
}

TEST(BmpHeaders, RecordsHoldTheFileBytes) {
  const Bytes file = MakeBmp(Rgb(5, 2, 24));
  SourceReader f = ReaderFromBytes(file);
  BmpFileHeader file_header;
  BmpInfoHeader info;
  ReadBmpFileHeader(file_header, f);
  ReadBmpInfoHeader(info, f);
  EXPECT_EQ(Bytes(file_header.bytes.begin(), file_header.bytes.end()),
            Bytes(file.begin(), file.begin() + 14));
  EXPECT_EQ(Bytes(info.bytes.begin(), info.bytes.end()),
            Bytes(file.begin() + 14, file.begin() + 54));
  EXPECT_EQ(SourceTell(f), 54u);
  EXPECT_EQ(LoadLe32(info.bytes.data() + kBiWidth), 5u);
}

TEST(BmpPalette, EntriesAreReorderedToRedGreenBlue) {
  for (const bool core : {false, true}) {
    SCOPED_TRACE(core ? "core" : "info");
    const BmpLayout layout = Indexed(1, 1, core);
    Bytes file = MakeBmp(layout);
    const std::size_t entry0 = 14 + (core ? 12 : 40);
    file[entry0] = 0x10;
    file[entry0 + 1] = 0x20;
    file[entry0 + 2] = 0x30;
    const Palette palette = ReadPalette(file);
    EXPECT_EQ(palette[0], 0x30);
    EXPECT_EQ(palette[1], 0x20);
    EXPECT_EQ(palette[2], 0x10);
    EXPECT_TRUE(std::equal(palette.begin() + 3, palette.end(), layout.palette.begin() + 3));
  }
}

TEST(BmpPalette, ShortInfoPaletteAndRowsAtOffBits) {
  BmpLayout layout = Indexed(3, 2);
  layout.clr_used = 16;
  const Bytes file = MakeBmp(layout);
  ASSERT_EQ(LoadLe32(file.data() + kBfOffBits), 14u + 40 + 16 * 4);
  const Palette palette = ReadPalette(file);
  EXPECT_EQ(palette, FirstEntries(layout.palette, 16));
  const Converted c = Convert(file);
  ASSERT_EQ(c.result, kConverted);
  EXPECT_EQ(c.indices, Expected(layout, &palette));
}

TEST(BmpPalette, ClrUsedAbove256CountsAs256) {
  BmpLayout layout = Indexed(2, 2);
  Bytes file = MakeBmp(layout);
  StoreLe32(file.data() + kClrUsedAt, 100000);
  EXPECT_EQ(ReadPalette(file), layout.palette);
  EXPECT_EQ(Convert(file).indices, Expected(layout));
}

TEST(BmpPalette, CorePaletteStopsAtOffBits) {
  // A core file with 4 palette entries and bfOffBits right after them.
  const BmpLayout layout = Indexed(2, 2, true);
  const Bytes file = ShortCorePalette(layout, 4);
  const Palette palette = ReadPalette(file);
  EXPECT_EQ(palette, FirstEntries(layout.palette, 4));
  EXPECT_EQ(Convert(file).indices, Expected(layout, &palette));
}

// The job on files laid out every way the reader takes: both headers, 8, 24
// and 32 bits, short palettes, and gaps of poison bytes before the rows. The
// whole output must be the PCX an independent encoder writes for the expected
// indices.
TEST(BmpThroughTheJob, LayoutsGiveTheExpectedPcx) {
  BmpLayout short_info = Indexed(5, 3);
  short_info.clr_used = 2;
  short_info.pixels = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1};
  BmpLayout top_down = Indexed(3, 2);
  top_down.top_down = true;
  BmpLayout top_down_rgb = Rgb(3, 2, 32);
  top_down_rgb.top_down = true;
  const Palette short_info_palette = FirstEntries(short_info.palette, 2);
  const Palette short_core_palette = FirstEntries(DistinctPalette(), 4);
  const struct {
    const char* name;
    BmpLayout layout;
    Bytes file;
    const Palette* palette;  // the source palette the reader must take, when not the layout's
  } cases[] = {
      {"info 8-bit, gap", Indexed(3, 2), WithGap(MakeBmp(Indexed(3, 2)), 4, 0xEE), nullptr},
      {"info 8-bit, short palette, gap", short_info, WithGap(MakeBmp(short_info), 6, 0xEE),
       &short_info_palette},
      {"info 8-bit top-down, gap", top_down, WithGap(MakeBmp(top_down), 4, 0xEE), nullptr},
      {"core 8-bit, gap", Indexed(3, 2, true), WithGap(MakeBmp(Indexed(3, 2, true)), 5, 0xEE),
       nullptr},
      {"core 8-bit, short palette", Indexed(3, 2, true), ShortCorePalette(Indexed(3, 2, true), 4),
       &short_core_palette},
      {"info 24-bit, gap", Rgb(3, 2, 24), WithGap(MakeBmp(Rgb(3, 2, 24)), 10, 0xEE), nullptr},
      {"info 32-bit top-down, gap", top_down_rgb, WithGap(MakeBmp(top_down_rgb), 8, 0xEE), nullptr},
      {"core 24-bit, gap",
       [] {
         BmpLayout l = Rgb(3, 2, 24);
         l.core = true;
         return l;
       }(),
       [] {
         BmpLayout l = Rgb(3, 2, 24);
         l.core = true;
         return WithGap(MakeBmp(l), 3, 0xEE);
       }(),
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Converted converted = Convert(c.file);
    ASSERT_EQ(converted.result, kConverted);
    EXPECT_EQ(converted.output,
              MakePcx8(c.layout.width, c.layout.height, Expected(c.layout, c.palette), kTarget));
  }
}

// Four pixels of palette entry 1, four zero bytes between the two-entry
// palette and the rows at bfOffBits 66: each row is one run of the index of
// entry 1's colour.
TEST(BmpThroughTheJob, EightBitRowsAreReadAtOffBits) {
  BmpLayout layout;
  layout.width = 4;
  layout.height = 1;
  layout.bits = 8;
  layout.clr_used = 2;
  layout.pixels = {1, 1, 1, 1};
  std::copy_n(kTarget.begin() + 3 * 255, 3, layout.palette.begin() + 3);
  const Bytes file = WithGap(MakeBmp(layout), 4, 0);
  ASSERT_EQ(LoadLe32(file.data() + kBfOffBits), 66u);
  const Converted c = Convert(file);
  ASSERT_EQ(c.result, kConverted);
  ASSERT_GE(c.output.size(), kPcxHeaderBytes + 2);
  EXPECT_EQ(Bytes(c.output.begin() + kPcxHeaderBytes, c.output.begin() + kPcxHeaderBytes + 2),
            (Bytes{0xC4, 0xFF}));
}

// bfOffBits the reader must not follow: the rows then start right after what
// was read.
TEST(BmpPixelData, InvalidOffBitsIsIgnored) {
  const struct {
    const char* name;
    BmpLayout layout;
    std::uint32_t off_bits;
  } cases[] = {
      {"rgb beyond the file", Rgb(3, 2, 24), 1u << 30},
      {"rgb inside the header", Rgb(3, 2, 24), 20},
      {"rgb at the end of the file", Rgb(3, 2, 24), 54 + 12 * 2},
      {"indexed inside the palette", Indexed(3, 2), 54 + 16},
      {"indexed beyond the file", Indexed(3, 2), 0xFFFFFFFF},
      {"core inside the header", Indexed(3, 2, true), 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = MakeBmp(c.layout);
    StoreLe32(file.data() + kBfOffBits, c.off_bits);
    EXPECT_EQ(Convert(file).indices, Expected(c.layout));
    if (c.layout.bits == 8) {
      EXPECT_EQ(ReadPalette(file), c.layout.palette);
    }
  }
}

// Rows are read through a stride; the padding bytes hold poison that must
// never reach the output.
TEST(BmpRows, StrideAndPaddingSkipped) {
  const struct {
    const char* name;
    int width, height, bits;
    bool top_down;
  } cases[] = {
      {"8-bit 1 wide bottom-up", 1, 3, 8, false}, {"8-bit 1 wide top-down", 1, 3, 8, true},
      {"8-bit 5 wide", 5, 2, 8, false},           {"24-bit 5 wide (payload 15)", 5, 3, 24, false},
      {"24-bit 5 wide top-down", 5, 3, 24, true}, {"24-bit 1 wide", 1, 2, 24, false},
      {"32-bit 3 wide", 3, 2, 32, false},         {"8-bit 4 wide, no padding", 4, 2, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BmpLayout layout = c.bits == 8 ? Indexed(c.width, c.height) : Rgb(c.width, c.height, c.bits);
    layout.top_down = c.top_down;
    Bytes file = MakeBmp(layout);
    const std::size_t payload = static_cast<std::size_t>(c.width * c.bits / 8);
    const std::size_t stride = (payload + 3) / 4 * 4;
    const std::size_t start = LoadLe32(file.data() + kBfOffBits);
    ASSERT_EQ(file.size(), start + stride * static_cast<std::size_t>(c.height));
    for (std::size_t row = 0; row < static_cast<std::size_t>(c.height); ++row) {
      for (std::size_t i = payload; i < stride; ++i) file[start + row * stride + i] = 0xEE;
    }
    EXPECT_EQ(Convert(file).indices, Expected(layout));
  }
}

TEST(BmpRows, BottomUpRowsComeFromTheEndFirst) {
  // 1 x 3 indexed, rows at S, S + 4, S + 8: the top output row is the byte at S + 8.
  Bytes rows = {0xA0, 1, 1, 1, 0xA1, 2, 2, 2, 0xA2, 3, 3, 3};
  for (const ReaderPath path : {ReaderPath::kWhole, ReaderPath::kWindow}) {
    SourceReader f = ReaderFromBytes(rows, path);
    EXPECT_EQ(ReadBmpIndexedRows(1, 3, f), (Bytes{0xA2, 0xA1, 0xA0})) << ReaderPathName(path);
    EXPECT_EQ(ReadBmpIndexedRows(1, -3, f), (Bytes{0xA0, 0xA1, 0xA2})) << ReaderPathName(path);
  }
}

TEST(BmpRows, TopDownEqualsBottomUp) {
  for (const int bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    BmpLayout layout = bits == 8 ? Indexed(3, 4) : Rgb(3, 4, bits);
    const Converted bottom_up = Convert(MakeBmp(layout));
    layout.top_down = true;
    const Bytes file = MakeBmp(layout);
    ASSERT_LT(static_cast<std::int32_t>(LoadLe32(file.data() + kHeightAt)), 0);
    const Converted top_down = Convert(file);
    EXPECT_EQ(top_down.indices, Expected(layout));
    EXPECT_EQ(top_down.output, bottom_up.output);
  }
}

TEST(BmpRows, FourBytePixelsEqualThreeBytePixels) {
  const BmpLayout layout24 = Rgb(5, 3, 24);
  const BmpLayout layout32 = Rgb(5, 3, 32);
  const Converted c24 = Convert(MakeBmp(layout24));
  Bytes file32 = MakeBmp(layout32);
  // The fourth byte is dropped whatever it holds.
  for (std::size_t i = 54 + 3; i < file32.size(); i += 4) file32[i] = static_cast<std::uint8_t>(i);
  const Converted c32 = Convert(file32);
  EXPECT_EQ(c24.indices, Expected(layout24));
  EXPECT_EQ(c32.output, c24.output);
  EXPECT_EQ(c32.indices.size(), 5u * 3);
}

TEST(BmpRows, CoreHeaderFiles) {
  for (const int bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    BmpLayout layout = bits == 8 ? Indexed(3, 2, true) : Rgb(3, 2, bits);
    layout.core = true;
    const Converted c = Convert(MakeBmp(layout));
    ASSERT_EQ(c.result, kConverted);
    EXPECT_EQ(c.indices, Expected(layout));
  }
}

TEST(BmpRows, TruncatedFileKeepsWhatIsThereAndZeros) {
  for (const int bits : {8, 24, 32}) {
    for (const bool top_down : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + (top_down ? " top-down" : " bottom-up"));
      BmpLayout layout = bits == 8 ? Indexed(5, 4) : Rgb(5, 4, bits);
      layout.top_down = top_down;
      Bytes file = MakeBmp(layout);
      const std::size_t start = LoadLe32(file.data() + kBfOffBits);
      const std::size_t stride = (static_cast<std::size_t>(5 * bits / 8) + 3) / 4 * 4;
      // Keep the first file row whole and two pixels of the second.
      file.resize(start + stride + 2 * static_cast<std::size_t>(bits / 8));

      // The picture as read: what is there, zeros for the rest.
      const std::size_t out_row = static_cast<std::size_t>(5 * (bits == 8 ? 1 : 3));
      const std::size_t first = top_down ? 0 : 3;
      const std::size_t second = top_down ? 1 : 2;
      BmpLayout read = layout;
      std::fill(read.pixels.begin(), read.pixels.end(), 0);
      std::copy_n(layout.pixels.begin() + static_cast<std::ptrdiff_t>(first * out_row), out_row,
                  read.pixels.begin() + static_cast<std::ptrdiff_t>(first * out_row));
      const std::size_t kept = out_row * 2 / 5;
      std::copy_n(layout.pixels.begin() + static_cast<std::ptrdiff_t>(second * out_row), kept,
                  read.pixels.begin() + static_cast<std::ptrdiff_t>(second * out_row));
      EXPECT_EQ(Convert(file).indices, Expected(read));
    }
  }
}

TEST(BmpRows, TruncatedPaletteIsBlackAndRowsZero) {
  Bytes file = MakeBmp(Indexed(2, 2));
  file.resize(54 + 4 * 3 + 2);  // three entries and half of the fourth
  const Palette expected_palette = [] {
    Palette p{};
    const Palette distinct = DistinctPalette();
    std::copy_n(distinct.begin(), 9, p.begin());
    p[10] = distinct[10];  // the fourth entry lost its red byte
    p[11] = distinct[11];
    return p;
  }();
  EXPECT_EQ(ReadPalette(file), expected_palette);
  // Every row is gone: each pixel is index 0, entry 0's colour, which is kTarget's 0.
  EXPECT_EQ(Convert(file).indices, Bytes(4, 0));
}

// Sizes that must be refused before anything is allocated or read.
TEST(BmpRows, AbsurdSizesGiveNoBuffer) {
  const struct {
    const char* name;
    std::uint32_t width, height;
    int bits;
  } cases[] = {
      {"width 0", 0, 2, 24},
      {"height 0", 2, 0, 24},
      {"negative width", 0xFFFFFFFE, 2, 8},
      {"width 0x40000000 at 32 bits", 0x40000000, 1, 32},
      {"width 0x7FFFFFFF at 32 bits", 0x7FFFFFFF, 1, 32},
      {"width 0x7FFFFFFF at 8 bits", 0x7FFFFFFF, 0x7FFFFFFF, 8},
      {"height INT32_MIN", 2, 0x80000000, 24},
      {"height INT32_MIN indexed", 1, 0x80000000, 8},
      {"65535 x 65535 x 32", 65535, 65535, 32},
      {"12 MB picture in 60 bytes", 4000, 1000, 24},
      {"65535 x -65535 x 24", 65535, static_cast<std::uint32_t>(-65535), 24},
  };
  for (const auto& c : cases) {
    Bytes file = MakeBmp(Rgb(1, 1, 32));
    file.resize(60);
    StoreLe32(file.data() + kWidthAt, c.width);
    StoreLe32(file.data() + kHeightAt, c.height);
    StoreLe16(file.data() + kBitCountAt, static_cast<std::uint16_t>(c.bits));
    const auto width = static_cast<std::int32_t>(c.width);
    const auto height = static_cast<std::int32_t>(c.height);
    SourceReader f = ReaderFromBytes(file);
    SourceSeek(f, 54);
    EXPECT_TRUE((c.bits == 8 ? ReadBmpIndexedRows(width, height, f)
                             : ReadBmpRgbRows(width, height, c.bits == 32 ? 1 : 0, f))
                    .empty())
        << c.name;
    // Recognised as a BMP, then refused.
    const int result = Convert(file).result;
    EXPECT_NE(result, kConverted) << c.name;
    EXPECT_NE(result, kNotSupported) << c.name;
  }
}

TEST(BmpRows, RefusalLeavesThePosition) {
  const Bytes rows(64, 0x55);
  const struct {
    const char* name;
    std::int32_t width, height;
    int four_byte_pixels;
  } cases[] = {
      {"switch 2", 2, 2, 2},
      {"switch -1", 2, 2, -1},
      {"height 0", 2, 0, 0},
      {"too big for the file", 65535, 65535, 1},
  };
  for (const auto& c : cases) {
    SourceReader f = ReaderFromBytes(rows);
    SourceSeek(f, 4);
    EXPECT_TRUE(ReadBmpRgbRows(c.width, c.height, c.four_byte_pixels, f).empty()) << c.name;
    EXPECT_EQ(SourceTell(f), 4u) << c.name;
  }
  SourceReader f = ReaderFromBytes(rows);
  EXPECT_TRUE(ReadBmpIndexedRows(65535, -65535, f).empty());
  EXPECT_EQ(SourceTell(f), 0u);
}

TEST(BmpRows, LargePictureWithinTheFileIsRead) {
  // 1500 x 1000 at 24 bits: more than the allocation slack, but the file holds it.
  const BmpLayout layout = Rgb(1500, 1000, 24);
  EXPECT_EQ(Convert(MakeBmp(layout)).indices, Expected(layout));
}

}  // namespace
