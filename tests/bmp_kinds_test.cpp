/*
 * Builds small BMP files in memory, reads them back and compares the results with values written
 * out in the test tables. Decode carries most tests: it gets the facts from the start of the file,
 * then the palette and pixels those facts describe, so nothing after the facts is read once they
 * are refused. The parameterised suites feed it palette indices, channel masks and run-length
 * codes. The refusal suite stops at the facts and compares the whole message. Small and the
 * functions built on it give layouts with one deliberate defect each.
 */
#include "formats/bmp/bmp_kinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace {

// Starts as a failure with a black palette and no pixels, and stays so apart from the facts and
// reason when the facts are refused. Tests therefore assert the result before they look at the
// rest.
struct Decoded {
  int result = kFail;
  std::string reason;
  BmpFacts facts;
  Palette palette{};
  PixelBuffer pixels;
};

// Facts, palette and pixels through a whole reader; a window of a few bytes
// must give the same.
Decoded Decode(const Bytes& file) {
  Decoded d;
  // The facts reader gets at most the first 128 bytes, with the full file size passed separately.
  // With a 124-byte info header the headers alone take 14 + 124 = 138 bytes, so the facts must
  // come out right without the header's end.
  const std::size_t held = std::min<std::size_t>(file.size(), 128);
  d.result = ReadBmpFacts(file.data(), held, file.size(), &d.facts, &d.reason);
  if (d.result != kPass) return d;
  SourceReader whole = ReaderFromBytes(file);
  ReadBmpPaletteOf(whole, d.facts, &d.palette);
  d.pixels = DecodeBmpLayout(whole, d.facts);
  SourceReader window = ReaderFromBytes(file, ReaderPath::kWindow);
  Palette palette{};
  ReadBmpPaletteOf(window, d.facts, &palette);
  // EXPECT rather than ASSERT, because a fatal GoogleTest assertion cannot be used in a function
  // that returns a value.
  EXPECT_EQ(palette, d.palette);
  EXPECT_EQ(DecodeBmpLayout(window, d.facts), d.pixels);
  return d;
}

// Entry i is (10 + i, 100 + i, 200 + i), so swapped channels or shifted entries show up. The casts
// wrap above 255: entry 56 has blue 256, stored as 0. Red alone still differs between all 256
// entries. Entries not filled stay black.
Palette Colours(int entries) {
  Palette p{};
  for (int i = 0; i < entries; ++i) {
    p[3 * i] = static_cast<std::uint8_t>(10 + i);
    p[3 * i + 1] = static_cast<std::uint8_t>(100 + i);
    p[3 * i + 2] = static_cast<std::uint8_t>(200 + i);
  }
  return p;
}

Bytes Indices(int count, int modulo) {
  Bytes out;
  // Every value is below modulo, so it names an existing palette entry. With modulo 16 the
  // sequence begins 3, 8, 13, 2, 7; neighbours differ, so pixels unpacked in the wrong order are
  // noticed.
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>((i * 5 + 3) % modulo));
  return out;
}

struct IndexedCase {
  // Becomes the end of the GoogleTest test name, so it must be unique within the suite and made of
  // letters and digits.
  std::string name;
  int header_bytes;
  int bits;
  int width;
  int height;  // negative: top first
  // 0 means the full palette of 2^bits entries.
  std::uint32_t clr_used;
};
// GoogleTest prints the parameter of a failing case through this operator; without it the struct
// would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const IndexedCase& c) { return os << c.name; }

class BmpIndexedLayouts : public ::testing::TestWithParam<IndexedCase> {};

// Every header with every palette depth: the stored indices and the palette's
// entries come back, entries past biClrUsed black.
TEST_P(BmpIndexedLayouts, GiveTheStoredIndicesAndPalette) {
  const IndexedCase& c = GetParam();
  const int rows = c.height < 0 ? -c.height : c.height;
  // Info4UsesThree gives 3 entries instead of 1 << 4 = 16, which also keeps its indices to 0, 1
  // and 2.
  const int entries = c.clr_used != 0 ? static_cast<int>(c.clr_used) : 1 << c.bits;
  const Bytes indices = Indices(c.width * rows, entries);
  BmpFileLayout layout;
  layout.header_bytes = c.header_bytes;
  layout.width = c.width;
  layout.height = c.height;
  layout.bits = c.bits;
  layout.palette = Colours(entries);
  layout.palette_entries = entries;
  layout.clr_used = c.clr_used;
  // Packing takes a positive row count and a separate direction, while the layout keeps the signed
  // height. The two must agree, or the rows come back upside down.
  layout.data = PackBmpRows(indices, c.width, rows, c.bits, c.height < 0);
  const Decoded d = Decode(MakeBmpFile(layout));
  ASSERT_EQ(d.result, kPass) << d.reason;
  EXPECT_EQ(d.facts.rows, rows);
  EXPECT_EQ(d.pixels, indices);
  EXPECT_EQ(d.palette, Colours(entries));
}

// Several widths end a row inside a byte or just past a 4-byte boundary. Info1 has 33 one-bit
// pixels, which need 5 bytes and so a padded row of 8.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BmpIndexedLayouts,
    ::testing::Values(
        IndexedCase{"Core1", 12, 1, 13, 3, 0}, IndexedCase{"Core4", 12, 4, 5, 3, 0},
        IndexedCase{"Os2Short2", 16, 2, 7, 2, 0}, IndexedCase{"Info1", 40, 1, 33, 2, 0},
        IndexedCase{"Info1TopFirst", 40, 1, 9, -3, 0}, IndexedCase{"Info2", 40, 2, 11, 4, 0},
        IndexedCase{"Info4UsesThree", 40, 4, 7, 3, 3},
        IndexedCase{"Info4TopFirst", 40, 4, 3, -2, 0}, IndexedCase{"V2Header8", 52, 8, 5, 2, 20},
        IndexedCase{"V3Header4", 56, 4, 6, 2, 0}, IndexedCase{"Os2Header8", 64, 8, 3, 3, 7},
        IndexedCase{"V4Header1", 108, 1, 17, 2, 0}, IndexedCase{"V5Header8", 124, 8, 6, 5, 0},
        IndexedCase{"V5Header8TopFirst", 124, 8, 6, -5, 0}),
    [](const auto& row) { return row.param.name; });

// An index past the palette's entries reads black.
TEST(BmpLayouts, IndexPastThePaletteReadsBlack) {
  BmpFileLayout layout;
  layout.width = 2;
  layout.height = 1;
  layout.bits = 4;
  layout.palette = Colours(2);
  layout.palette_entries = 2;
  layout.clr_used = 2;
  layout.data = PackBmpRows({1, 9}, 2, 1, 4);
  const Decoded d = Decode(MakeBmpFile(layout));
  ASSERT_EQ(d.result, kPass) << d.reason;
  // The index itself comes back unchanged as 9; only its palette entry is black. Entry 1 has red
  // 10 + 1 = 11.
  EXPECT_EQ(d.pixels, (Bytes{1, 9}));
  EXPECT_EQ(d.palette[3 * 9], 0);
  EXPECT_EQ(d.palette[3 * 1], 11);
}

struct MaskCase {
  std::string name;
  int header_bytes;
  int bits;
  std::uint32_t compression;
  // In the order red, green, blue and, for compression 6, alpha.
  std::vector<std::uint32_t> masks;
  std::uint32_t pixel;
  Bytes rgb;
};
std::ostream& operator<<(std::ostream& os, const MaskCase& c) { return os << c.name; }

class BmpMasks : public ::testing::TestWithParam<MaskCase> {};

// n-bit channels: floor(v * 255 / (2^n - 1)) up to 8 bits, the top 8 above.
TEST_P(BmpMasks, ScaleEachChannel) {
  const MaskCase& c = GetParam();
  BmpFileLayout layout;
  layout.header_bytes = c.header_bytes;
  layout.width = 1;
  layout.height = 1;
  layout.bits = c.bits;
  layout.compression = c.compression;
  layout.masks = c.masks;
  // A row is padded to 4 bytes, so one pixel of 16, 24 or 32 bits always takes four. The loop then
  // stores the pixel low byte first: 0x7C01 becomes 01 7C 00 00.
  layout.data = Bytes(4, 0);
  for (int i = 0; i < c.bits / 8; ++i)
    layout.data[i] = static_cast<std::uint8_t>(c.pixel >> (8 * i));
  const Decoded d = Decode(MakeBmpFile(layout));
  ASSERT_EQ(d.result, kPass) << d.reason;
  EXPECT_EQ(d.pixels, c.rgb);
}

// Rgb16Is555 splits 0x7C01 into red 31, green 0 and blue 1, giving 255, 0 and floor(255 / 31) = 8.
// Rgb16IgnoresHeaderMasks expects the same; had the 5-6-5 masks been applied, it would give 123,
// 129, 8. In Bitfields10Bits blue is 0x201 = 513, and its top 8 bits are 513 >> 2 = 128.
// ZeroMaskGivesZero has 0x34 in the bits no mask covers, and green must still be 0.
INSTANTIATE_TEST_SUITE_P(
    Masks, BmpMasks,
    ::testing::Values(
        MaskCase{"Rgb16Is555", 40, 16, 0, {}, 0x7C01, {255, 0, 8}},
        MaskCase{
            "Rgb16IgnoresHeaderMasks", 108, 16, 0, {0xF800, 0x07E0, 0x001F}, 0x7C01, {255, 0, 8}},
        MaskCase{"Bitfields565AfterInfoHeader",
                 40,
                 16,
                 3,
                 {0xF800, 0x07E0, 0x001F},
                 0x07E1,
                 {0, 255, 8}},
        MaskCase{"Bitfields565InV4Header", 108, 16, 3, {0xF800, 0x07E0, 0x001F}, 0x0821, {8, 4, 8}},
        MaskCase{"AlphaBitfieldsAfterInfoHeader",
                 40,
                 16,
                 6,
                 {0x0F00, 0x00F0, 0x000F, 0xF000},
                 0xF1E3,
                 {17, 238, 51}},
        MaskCase{"Bitfields10Bits",
                 56,
                 32,
                 3,
                 {0x3FF00000, 0x000FFC00, 0x000003FF},
                 0x3FF00201,
                 {255, 0, 128}},
        MaskCase{"ZeroMaskGivesZero",
                 52,
                 32,
                 3,
                 {0x00FF0000, 0, 0x000000FF},
                 0x00123456,
                 {0x12, 0, 0x56}},
        MaskCase{"Rgb32V5", 124, 32, 0, {}, 0xAA102030, {0x10, 0x20, 0x30}},
        MaskCase{"Rgb24V4", 108, 24, 0, {}, 0x102030, {0x10, 0x20, 0x30}}),
    [](const auto& row) { return row.param.name; });

struct RleCase {
  std::string name;
  std::uint32_t compression;
  int width;
  int height;
  // Rle8Delta, 3 x 3: 1, 4 writes a 4 at the bottom left and moves to column 1. Then 0, 2, 1, 1
  // steps one right and one up, so 1, 5 writes its 5 in column 2 of the middle row. 0, 1 ends the
  // picture.
  Bytes codes;
  Bytes picture;  // top row first
};
std::ostream& operator<<(std::ostream& os, const RleCase& c) { return os << c.name; }

class BmpRle : public ::testing::TestWithParam<RleCase> {};

// Runs that overshoot a row are cut, not wrapped, and codes that stop early still pass with the
// unreached pixels 0. Literal groups are padded to an even byte count: in RLE8, 0, 3 is followed
// by three indices and one pad byte; in RLE4, 0, 3 has its three indices in two bytes and needs no
// pad.
TEST_P(BmpRle, DecodesWhatTheCodesDefineAndZeroElsewhere) {
  const RleCase& c = GetParam();
  BmpFileLayout layout;
  layout.width = c.width;
  layout.height = c.height;
  layout.bits = c.compression == kBmpRle8 ? 8 : 4;
  layout.compression = c.compression;
  // Sixteen entries serve both depths, since no index in the code tables exceeds 12.
  layout.palette = Colours(16);
  layout.palette_entries = 16;
  layout.clr_used = 16;
  layout.data = c.codes;
  const Decoded d = Decode(MakeBmpFile(layout));
  ASSERT_EQ(d.result, kPass) << d.reason;
  EXPECT_EQ(d.pixels, c.picture);
}

// Rows are listed top first; the codes start at the bottom row.
INSTANTIATE_TEST_SUITE_P(
    Codes, BmpRle,
    ::testing::Values(
        RleCase{"Rle8Runs", kBmpRle8, 3, 2, {3, 5, 0, 0, 2, 7, 1, 8, 0, 1}, {7, 7, 8, 5, 5, 5}},
        RleCase{"Rle8EndOfLineEarly", kBmpRle8, 3, 2, {1, 5, 0, 0, 1, 6, 0, 1}, {6, 0, 0, 5, 0, 0}},
        RleCase{"Rle8RunCutAtTheRowsEnd", kBmpRle8, 2, 2, {5, 4, 0, 0, 1, 3, 0, 1}, {3, 0, 4, 4}},
        RleCase{"Rle8Absolute", kBmpRle8, 4, 1, {0, 3, 1, 2, 3, 0, 1, 9, 0, 1}, {1, 2, 3, 9}},
        RleCase{"Rle8AbsolutePastTheRowIsCut",
                kBmpRle8,
                2,
                2,
                {0, 3, 1, 2, 3, 0, 0, 0, 1, 6, 0, 1},
                {6, 0, 1, 2}},
        RleCase{"Rle8Delta",
                kBmpRle8,
                3,
                3,
                {1, 4, 0, 2, 1, 1, 1, 5, 0, 1},
                {0, 0, 0, 0, 0, 5, 4, 0, 0}},
        RleCase{"Rle8DeltaPastTheTopEnds", kBmpRle8, 2, 2, {1, 4, 0, 2, 0, 5, 1, 9}, {0, 0, 4, 0}},
        RleCase{"Rle8EndOfPictureEarly", kBmpRle8, 2, 2, {2, 3, 0, 1, 2, 9}, {0, 0, 3, 3}},
        RleCase{"Rle8CutShort", kBmpRle8, 2, 2, {2, 3, 0, 0, 1}, {0, 0, 3, 3}},
        RleCase{"Rle4RunsAlternate", kBmpRle4, 5, 1, {5, 0x12, 0, 1}, {1, 2, 1, 2, 1}},
        RleCase{"Rle4Absolute", kBmpRle4, 5, 1, {0, 5, 0x34, 0x56, 0x70, 0, 0, 1}, {3, 4, 5, 6, 7}},
        RleCase{"Rle4AbsolutePadded",
                kBmpRle4,
                4,
                1,
                {0, 3, 0x9A, 0xB0, 1, 0xC0, 0, 1},
                {9, 10, 11, 12}}),
    [](const auto& row) { return row.param.name; });

struct RefusalCase {
  std::string name;
  BmpFileLayout layout;
  std::string reason;
};
std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

BmpFileLayout Small(int header_bytes, int bits, std::uint32_t compression) {
  BmpFileLayout layout;
  layout.header_bytes = header_bytes;
  layout.width = 2;
  layout.height = 2;
  layout.bits = bits;
  layout.compression = compression;
  // Enough for two rows at the deepest setting, 2 x 4 bytes x 2 rows at 32 bits, so missing pixel
  // data is not what gets a case refused.
  layout.data = Bytes(16, 0);
  if (bits <= 8) layout.palette_entries = 1 << bits;
  return layout;
}

// Takes the layout by value, so a table row can add masks to a fresh Small in one expression.
BmpFileLayout With(BmpFileLayout layout, std::vector<std::uint32_t> masks) {
  layout.masks = std::move(masks);
  return layout;
}

class BmpRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BmpRefusals, SayWhatWasFound) {
  const RefusalCase& c = GetParam();
  const Bytes file = MakeBmpFile(c.layout);
  BmpFacts facts;
  std::string reason;
  // Calls the facts reader directly because a refusal must come from the headers and file size
  // alone, before any palette or pixel is read.
  EXPECT_EQ(ReadBmpFacts(file.data(), std::min<std::size_t>(file.size(), 128), file.size(), &facts,
                         &reason),
            kFail);
  EXPECT_EQ(reason, c.reason);
}

BmpFileLayout PaletteTooLong() {
  BmpFileLayout layout = Small(40, 4, 0);
  // Two entries are stored but 16 declared. The declared palette would end at 14 + 40 + 16 * 4 =
  // 118, while the file stops at 62.
  layout.palette_entries = 2;
  layout.clr_used = 16;
  layout.data.clear();
  return layout;
}

BmpFileLayout OffsetPastTheEnd() {
  BmpFileLayout layout = Small(40, 4, 0);
  // The message also quotes the file size, 14 + 40 + 16 * 4 + 16 = 134, so changing Small's data
  // or palette size changes the expected text.
  layout.offset = 5000;
  return layout;
}

// Alpha bit fields after a 40-byte header: 16 bytes of masks, the file ends 2 in.
BmpFileLayout AlphaMasksCut() {
  BmpFileLayout layout = Small(40, 16, 6);
  layout.masks = {0x0F00, 0x00F0, 0x000F};  // the alpha mask missing
  // Left in place, the row bytes would be taken for the missing fourth mask and the file would no
  // longer end inside its header.
  layout.data.clear();
  return layout;
}

BmpFileLayout TopFirstRle() {
  // Compression 1 with 8 bits is a valid pair, so the negative height is the only ground for
  // refusal.
  BmpFileLayout layout = Small(40, 8, 1);
  layout.height = -2;
  return layout;
}

// The header size decides what a compression number means: 4 is JPEG after a 40-byte header and
// OS/2 RLE24 after a 64-byte one. MasksOverlap shares bit 11, as 0xF800 & 0x0FE0 = 0x0800. In
// MaskNotOneRun, 0x0F0F has a gap at bits 4 to 7.
INSTANTIATE_TEST_SUITE_P(
    Refusals, BmpRefusals,
    ::testing::Values(
        RefusalCase{"Jpeg", Small(40, 24, 4), "BMP compression 4 (JPEG) is not supported"},
        RefusalCase{"Png", Small(124, 32, 5), "BMP compression 5 (PNG) is not supported"},
        RefusalCase{"Compression9", Small(40, 24, 9), "BMP compression 9 is not supported"},
        RefusalCase{"Os2Huffman", Small(64, 1, 3),
                    "BMP compression 3 (OS/2 Huffman 1D) is not supported"},
        RefusalCase{"Os2Rle24", Small(64, 24, 4),
                    "BMP compression 4 (OS/2 RLE24) is not supported"},
        RefusalCase{"HeaderOf20Bytes", Small(20, 8, 0),
                    "BMP: an info header of 20 bytes is not supported"},
        RefusalCase{"ThreeBits", Small(40, 3, 0), "BMP: 3 bits per pixel is not supported"},
        RefusalCase{"Rle8At4Bits", Small(40, 4, 1),
                    "BMP: compression 1 with 4 bits per pixel is not valid"},
        RefusalCase{"BitfieldsAt24Bits", With(Small(40, 24, 3), {0xFF0000, 0xFF00, 0xFF}),
                    "BMP: compression 3 with 24 bits per pixel is not valid"},
        RefusalCase{"MasksOverlap", With(Small(108, 16, 3), {0xF800, 0x0FE0, 0x001F}),
                    "BMP: the red and green masks overlap"},
        RefusalCase{"MaskNotOneRun", With(Small(40, 32, 3), {0xFF0000, 0xFF00, 0x0F0F}),
                    "BMP: the blue mask's bits are not one run"},
        RefusalCase{"PaletteTooLong", PaletteTooLong(),
                    "BMP: the palette of 16 entries does not fit in the file"},
        RefusalCase{"OffsetPastTheEnd", OffsetPastTheEnd(),
                    "BMP: the pixel data offset 5000 is at or past the end (134 bytes)"},
        RefusalCase{"AlphaMasksCut", AlphaMasksCut(), "BMP: the file ends inside its header"},
        RefusalCase{"TopFirstRle", TopFirstRle(),
                    "BMP: RLE rows stored top first (a negative height) are not valid"}),
    [](const auto& row) { return row.param.name; });

// The kinds read before keep their rules: a pixel offset past the end is no
// refusal, and the rows start after the palette.
TEST(BmpLayouts, KindsReadBeforeKeepTheirRules) {
  BmpFileLayout layout = Small(40, 8, 0);
  layout.palette_entries = 256;
  // Well past the file's 14 + 40 + 1024 + 16 = 1094 bytes. The 4-bit layout in OffsetPastTheEnd is
  // refused for the same kind of offset; this 8-bit one must pass.
  layout.offset = 100000;
  const Decoded d = Decode(MakeBmpFile(layout));
  ASSERT_EQ(d.result, kPass) << d.reason;
  EXPECT_TRUE(d.facts.today);
  EXPECT_FALSE(IsBmpNewLayout(d.facts));
  // File header, info header and 256 entries of 4 bytes: the rows are taken to start at 1078, not
  // at the stored offset.
  EXPECT_EQ(d.facts.pixels_at, 14u + 40u + 1024u);
}

}  // namespace
