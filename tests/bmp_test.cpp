#include "formats/bmp/bmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "formats/bytes.h"
#include "formats/stream.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace {

// File offsets of the fields the tests patch.
constexpr std::size_t kHeaderAt = kBmpFileHeaderBytes;
constexpr std::size_t kWidthAt = kHeaderAt + kBiWidth;
constexpr std::size_t kHeightAt = kHeaderAt + kBiHeight;
constexpr std::size_t kBitCountAt = kHeaderAt + kBiBitCount;
constexpr std::size_t kClrUsedAt = kHeaderAt + kBiClrUsed;

// What a caller decodes from a whole file: the reader's operations in their
// order, with the seek to the pixel data before the rows.
struct Decoded {
  int kind = kBmpOtherHeader;
  Palette palette{};
  PixelBuffer pixels;
};

Decoded DecodeBmp(const Bytes& file) {
  UniqueFile f = StreamFromBytes(file);
  Decoded d;
  BITMAPFILEHEADER file_header;
  ReadBmpFileHeader(file_header, f.get());
  if (IsBmp(file_header) != kPass) return d;
  d.kind = BmpHeaderKind(f.get());
  if (d.kind == kBmpCoreHeader) {
    BITMAPCOREHEADER core;
    ReadBmpCoreHeader(core, f.get());
    const int bits = LoadLe16(core.bytes.data() + kBcBitCount);
    const std::int32_t width = LoadLe16(core.bytes.data() + kBcWidth);
    const std::int32_t height = LoadLe16(core.bytes.data() + kBcHeight);
    if (bits == 8) ReadBmpCorePalette(d.palette, file_header, f.get());
    SeekBmpPixelData(file_header, f.get());
    d.pixels = bits == 8 ? ReadBmpIndexedRows(width, height, f.get())
                         : ReadBmpRgbRows(width, height, bits == 32 ? 1 : 0, f.get());
  } else if (d.kind == kBmpInfoHeader) {
    BITMAPINFOHEADER info;
    ReadBmpInfoHeader(info, f.get());
    const int bits = LoadLe16(info.bytes.data() + kBiBitCount);
    const auto width = static_cast<std::int32_t>(LoadLe32(info.bytes.data() + kBiWidth));
    const auto height = static_cast<std::int32_t>(LoadLe32(info.bytes.data() + kBiHeight));
    if (bits == 8) ReadBmpInfoPalette(d.palette, info, f.get());
    SeekBmpPixelData(file_header, f.get());
    d.pixels = bits == 8 ? ReadBmpIndexedRows(width, height, f.get())
                         : ReadBmpRgbRows(width, height, bits == 32 ? 1 : 0, f.get());
  }
  return d;
}

Bytes Sequence(std::size_t count, int start) {
  Bytes b(count);
  for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(start + 7 * i);
  return b;
}

BmpSpec Rgb(int width, int height, int bits) {
  BmpSpec layout;
  layout.width = width;
  layout.height = height;
  layout.bits = bits;
  layout.pixels = Sequence(static_cast<std::size_t>(width * height * 3), 1);
  return layout;
}

BmpSpec Indexed(int width, int height, bool core = false) {
  BmpSpec layout;
  layout.width = width;
  layout.height = height;
  layout.bits = 8;
  layout.core = core;
  layout.palette = DistinctPalette();
  layout.pixels = Sequence(static_cast<std::size_t>(width * height), 3);
  return layout;
}

TEST(BmpHeaders, IsBmpTakesOnlyBM) {
  const struct {
    std::uint8_t first, second;
    int expected;
  } cases[] = {{'B', 'M', kPass}, {'M', 'B', kFail}, {'B', 'A', kFail}, {0, 0, kFail}};
  for (const auto& c : cases) {
    BITMAPFILEHEADER header;
    header.bytes[0] = c.first;
    header.bytes[1] = c.second;
    EXPECT_EQ(IsBmp(header), c.expected) << c.first << c.second;
  }
}

TEST(BmpHeaders, KindFromSizeFieldLeavesStreamInPlace) {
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
    UniqueFile f = StreamFromBytes(file);
    StreamSeek(f.get(), 14, SEEK_SET);
    EXPECT_EQ(BmpHeaderKind(f.get()), c.expected) << c.size.size();
    EXPECT_EQ(StreamTell(f.get()), 14);
  }
}

TEST(BmpHeaders, RecordsHoldTheFileBytes) {
  const Bytes file = MakeBmp(Rgb(5, 2, 24));
  UniqueFile f = StreamFromBytes(file);
  BITMAPFILEHEADER file_header;
  BITMAPINFOHEADER info;
  ReadBmpFileHeader(file_header, f.get());
  ReadBmpInfoHeader(info, f.get());
  EXPECT_EQ(Bytes(file_header.bytes.begin(), file_header.bytes.end()),
            Bytes(file.begin(), file.begin() + 14));
  EXPECT_EQ(Bytes(info.bytes.begin(), info.bytes.end()),
            Bytes(file.begin() + 14, file.begin() + 54));
  EXPECT_EQ(StreamTell(f.get()), 54);
  EXPECT_EQ(LoadLe32(info.bytes.data() + kBiWidth), 5u);
}

TEST(BmpPalette, EntriesAreReorderedToRedGreenBlue) {
  for (const bool core : {false, true}) {
    BmpSpec layout = Indexed(1, 1, core);
    Bytes file = MakeBmp(layout);
    const std::size_t entry0 = 14 + (core ? 12 : 40);
    file[entry0] = 0x10;
    file[entry0 + 1] = 0x20;
    file[entry0 + 2] = 0x30;
    const Decoded d = DecodeBmp(file);
    EXPECT_EQ(d.palette[0], 0x30) << core;
    EXPECT_EQ(d.palette[1], 0x20) << core;
    EXPECT_EQ(d.palette[2], 0x10) << core;
    EXPECT_TRUE(std::equal(d.palette.begin() + 3, d.palette.end(), layout.palette.begin() + 3));
  }
}

TEST(BmpPalette, ShortInfoPaletteAndRowsAtOffBits) {
  BmpSpec layout = Indexed(3, 2);
  layout.clr_used = 16;
  const Bytes file = MakeBmp(layout);
  ASSERT_EQ(LoadLe32(file.data() + kBfOffBits), 14u + 40 + 16 * 4);
  const Decoded d = DecodeBmp(file);
  EXPECT_EQ(d.pixels, layout.pixels);
  EXPECT_TRUE(std::equal(d.palette.begin(), d.palette.begin() + 48, layout.palette.begin()));
  EXPECT_TRUE(std::all_of(d.palette.begin() + 48, d.palette.end(), [](int v) { return v == 0; }));
}

TEST(BmpPalette, ClrUsedAbove256CountsAs256) {
  BmpSpec layout = Indexed(2, 2);
  Bytes file = MakeBmp(layout);
  StoreLe32(file.data() + kClrUsedAt, 100000);
  const Decoded d = DecodeBmp(file);
  EXPECT_EQ(d.palette, layout.palette);
  EXPECT_EQ(d.pixels, layout.pixels);
}

TEST(BmpPalette, CorePaletteStopsAtOffBits) {
  // A core file with 4 palette entries and bfOffBits right after them.
  BmpSpec layout = Indexed(2, 2, true);
  Bytes full = MakeBmp(layout);
  const std::size_t palette_at = 26;
  const auto kept = static_cast<std::ptrdiff_t>(palette_at + 4 * 3);
  const auto rows_at = static_cast<std::ptrdiff_t>(palette_at + 768);
  Bytes file(full.begin(), full.end() - (rows_at - kept));
  std::copy(full.begin() + rows_at, full.end(), file.begin() + kept);
  StoreLe32(file.data() + kBfOffBits, static_cast<std::uint32_t>(palette_at + 4 * 3));
  const Decoded d = DecodeBmp(file);
  EXPECT_EQ(d.pixels, layout.pixels);
  EXPECT_TRUE(std::equal(d.palette.begin(), d.palette.begin() + 12, layout.palette.begin()));
  EXPECT_TRUE(std::all_of(d.palette.begin() + 12, d.palette.end(), [](int v) { return v == 0; }));
}

// bfOffBits the reader must not follow: the rows then start right after what
// was read.
TEST(BmpPixelData, InvalidOffBitsIsIgnored) {
  const struct {
    const char* name;
    BmpSpec layout;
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
    Bytes file = MakeBmp(c.layout);
    StoreLe32(file.data() + kBfOffBits, c.off_bits);
    const Decoded d = DecodeBmp(file);
    EXPECT_EQ(d.pixels, c.layout.pixels) << c.name;
    if (c.layout.bits == 8) {
      EXPECT_EQ(d.palette, c.layout.palette) << c.name;
    }
  }
}

TEST(BmpPixelData, GapBeforeRowsIsSkipped) {
  const BmpSpec layout = Rgb(2, 2, 24);
  Bytes file = MakeBmp(layout);
  file.insert(file.begin() + 54, 10, 0xEE);
  StoreLe32(file.data() + kBfOffBits, 64);
  EXPECT_EQ(DecodeBmp(file).pixels, layout.pixels);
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
    BmpSpec layout = c.bits == 8 ? Indexed(c.width, c.height) : Rgb(c.width, c.height, c.bits);
    layout.top_down = c.top_down;
    Bytes file = MakeBmp(layout);
    const std::size_t payload = static_cast<std::size_t>(c.width * c.bits / 8);
    const std::size_t stride = (payload + 3) / 4 * 4;
    const std::size_t start = LoadLe32(file.data() + kBfOffBits);
    ASSERT_EQ(file.size(), start + stride * static_cast<std::size_t>(c.height)) << c.name;
    for (std::size_t row = 0; row < static_cast<std::size_t>(c.height); ++row) {
      for (std::size_t i = payload; i < stride; ++i) file[start + row * stride + i] = 0xEE;
    }
    EXPECT_EQ(DecodeBmp(file).pixels, layout.pixels) << c.name;
  }
}

TEST(BmpRows, BottomUpRowsComeFromTheEndFirst) {
  // 1 x 3 indexed, rows at S, S + 4, S + 8: the top output row is the byte at S + 8.
  Bytes rows = {0xA0, 1, 1, 1, 0xA1, 2, 2, 2, 0xA2, 3, 3, 3};
  UniqueFile f = StreamFromBytes(rows);
  EXPECT_EQ(ReadBmpIndexedRows(1, 3, f.get()), (Bytes{0xA2, 0xA1, 0xA0}));
  f = StreamFromBytes(rows);
  EXPECT_EQ(ReadBmpIndexedRows(1, -3, f.get()), (Bytes{0xA0, 0xA1, 0xA2}));
}

TEST(BmpRows, TopDownEqualsBottomUp) {
  for (const int bits : {8, 24, 32}) {
    BmpSpec layout = bits == 8 ? Indexed(3, 4) : Rgb(3, 4, bits);
    const Decoded bottom_up = DecodeBmp(MakeBmp(layout));
    layout.top_down = true;
    const Bytes file = MakeBmp(layout);
    ASSERT_LT(static_cast<std::int32_t>(LoadLe32(file.data() + kHeightAt)), 0);
    const Decoded top_down = DecodeBmp(file);
    EXPECT_EQ(top_down.pixels, layout.pixels) << bits;
    EXPECT_EQ(top_down.pixels, bottom_up.pixels) << bits;
  }
}

TEST(BmpRows, FourBytePixelsEqualThreeBytePixels) {
  const BmpSpec spec24 = Rgb(5, 3, 24);
  const BmpSpec spec32 = Rgb(5, 3, 32);
  const Decoded d24 = DecodeBmp(MakeBmp(spec24));
  Bytes file32 = MakeBmp(spec32);
  // The fourth byte is dropped whatever it holds.
  for (std::size_t i = 54 + 3; i < file32.size(); i += 4) file32[i] = static_cast<std::uint8_t>(i);
  const Decoded d32 = DecodeBmp(file32);
  EXPECT_EQ(d24.pixels, spec24.pixels);
  EXPECT_EQ(d32.pixels, d24.pixels);
  EXPECT_EQ(d32.pixels.size(), 5u * 3 * 3);
}

TEST(BmpRows, CoreHeaderFiles) {
  for (const int bits : {8, 24, 32}) {
    BmpSpec layout = bits == 8 ? Indexed(3, 2, true) : Rgb(3, 2, bits);
    layout.core = true;
    const Decoded d = DecodeBmp(MakeBmp(layout));
    EXPECT_EQ(d.kind, kBmpCoreHeader);
    EXPECT_EQ(d.pixels, layout.pixels) << bits;
  }
}

TEST(BmpRows, TruncatedFileKeepsWhatIsThereAndZeros) {
  for (const int bits : {8, 24, 32}) {
    for (const bool top_down : {false, true}) {
      BmpSpec layout = bits == 8 ? Indexed(5, 4) : Rgb(5, 4, bits);
      layout.top_down = top_down;
      Bytes file = MakeBmp(layout);
      const std::size_t start = LoadLe32(file.data() + kBfOffBits);
      const std::size_t stride = (static_cast<std::size_t>(5 * bits / 8) + 3) / 4 * 4;
      // Keep the first file row whole and two pixels of the second.
      file.resize(start + stride + 2 * static_cast<std::size_t>(bits / 8));

      const std::size_t out_row = static_cast<std::size_t>(5 * (bits == 8 ? 1 : 3));
      const std::size_t first = top_down ? 0 : 3;
      const std::size_t second = top_down ? 1 : 2;
      Bytes expected(out_row * 4, 0);
      std::copy_n(layout.pixels.begin() + static_cast<std::ptrdiff_t>(first * out_row), out_row,
                  expected.begin() + static_cast<std::ptrdiff_t>(first * out_row));
      const std::size_t kept = out_row * 2 / 5;
      std::copy_n(layout.pixels.begin() + static_cast<std::ptrdiff_t>(second * out_row), kept,
                  expected.begin() + static_cast<std::ptrdiff_t>(second * out_row));
      EXPECT_EQ(DecodeBmp(file).pixels, expected) << bits << " top-down " << top_down;
    }
  }
}

TEST(BmpRows, TruncatedPaletteIsBlackAndRowsZero) {
  Bytes file = MakeBmp(Indexed(2, 2));
  file.resize(54 + 4 * 3 + 2);  // three entries and half of the fourth
  const Decoded d = DecodeBmp(file);
  const Palette expected_palette = [] {
    Palette p{};
    const Palette distinct = DistinctPalette();
    std::copy_n(distinct.begin(), 9, p.begin());
    p[10] = distinct[10];  // the fourth entry lost its red byte
    p[11] = distinct[11];
    return p;
  }();
  EXPECT_EQ(d.palette, expected_palette);
  EXPECT_EQ(d.pixels, Bytes(4, 0));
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
    const Decoded d = DecodeBmp(file);
    EXPECT_EQ(d.kind, kBmpInfoHeader) << c.name;
    EXPECT_TRUE(d.pixels.empty()) << c.name;
  }
}

TEST(BmpRows, RefusalLeavesTheStreamUnmoved) {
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
    UniqueFile f = StreamFromBytes(rows);
    StreamSeek(f.get(), 4, SEEK_SET);
    EXPECT_TRUE(ReadBmpRgbRows(c.width, c.height, c.four_byte_pixels, f.get()).empty()) << c.name;
    EXPECT_EQ(StreamTell(f.get()), 4) << c.name;
  }
  UniqueFile f = StreamFromBytes(rows);
  EXPECT_TRUE(ReadBmpIndexedRows(65535, -65535, f.get()).empty());
  EXPECT_EQ(StreamTell(f.get()), 0);
}

TEST(BmpRows, LargePictureWithinTheFileIsRead) {
  // 1500 x 1000 at 24 bits: more than the allocation slack, but the file holds it.
  const BmpSpec layout = Rgb(1500, 1000, 24);
  const Decoded d = DecodeBmp(MakeBmp(layout));
  EXPECT_EQ(d.pixels, layout.pixels);
}

}  // namespace
