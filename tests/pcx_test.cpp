/*
 * Checks PCX reading and writing: run-length decoding, header fields, the palette trailer, the
 * encoder, and round trips through both. Small tables fix the edge cases by hand, while
 * PlainEncode and PlainDecode serve as slow references for pictures drawn from seeded generators.
 * Reading goes in a fixed order, header, then rows, then palette, and shares one reader whose
 * position carries over between the calls. That is why many tests compare SourceTell as well as
 * pixels: a decoder that stops a byte off would make ReadPcxPalette look for the marker in the
 * wrong place.
 */
#include "formats/pcx/pcx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "formats/bytes.h"
#include "testing/fixtures.h"
#include "testing/reader_paths.h"
#include "testing/test_util.h"

namespace {

// The whole fixture is copied without a bound, so MakePcxHeader must not return more bytes than
// PcxHeader holds. Planes default to one for the 8-bit tests.
PcxHeader Header(int width, int height, int bytes_per_line, int planes = 1) {
  const Bytes bytes = MakePcxHeader(width, height, planes, bytes_per_line);
  PcxHeader h;
  std::copy(bytes.begin(), bytes.end(), h.bytes.begin());
  return h;
}

Bytes Repeat(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// If palette bytes were put through the run decoder, the leading 0xC0 would vanish and shift the
// rest, so a comparison would show it.
Palette TestPalette() {
  Palette p = DistinctPalette();
  p[0] = 0xC0;  // a first byte that looks like a count code
  return p;
}

// ---- Decoding -------------------------------------------------------------

struct DecodeCase {
  std::string name;
  int channels;  // 1: DecodePcx8, 3: DecodePcx24
  int width;
  int height;
  // Decoded bytes in one plane's line. It may exceed the width, the surplus being padding, or fall
  // below it, the missing pixels staying zero.
  int bytes_per_line;
  int planes;
  // Coded rows without header or trailer; when the picture is complete, the decoder must use
  // exactly these bytes.
  Bytes codes;
  Bytes expected;
  bool truncated;  // the file ends inside the picture
};

Bytes AllLiterals() {
  Bytes b;
  for (int v = 0; v < 0xC0; ++v) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

// Rows end at bytes_per_line decoded bytes, whatever the codes say. In
// RunCrossingTheLineEndIsDropped, C3 01 gives three ones, C3 02 has room for a single two, and its
// other two are lost, so 07 opens the second row. With padding, as in RunIntoPaddingEndsTheLine,
// C4 09 fills a line of four and three nines are kept. In the 24-bit cases the planes of a row
// come one after another, and 10 11 20 21 30 31 interleaves to 10 20 30 11 21 31.
const DecodeCase kDecodeCases[] = {
    {"EveryLiteralIsItself", 1, 0xC0, 1, 0xC0, 1, AllLiterals(), AllLiterals(), false},
    {"ValueByteIsNeverACode", 1, 1, 1, 1, 1, {0xC1, 0xC0}, {0xC0}, false},
    {"LoneC0TakesNoValueByte", 1, 1, 1, 1, 1, {0xC0, 0x41}, {0x41}, false},
    // Read as a run of one, or as a count taking a value byte, C0 C2 05 gives
    // C2 05 or 05 00.
    {"LoneC0BeforeACount", 1, 2, 1, 2, 1, {0xC0, 0xC2, 0x05}, {0x05, 0x05}, false},
    {"LongestRun", 1, 63, 1, 63, 1, {0xFF, 0x07}, Repeat(63, 0x07), false},
    {"RunCrossingTheLineEndIsDropped",
     1,
     4,
     2,
     4,
     1,
     {0xC3, 0x01, 0xC3, 0x02, 0x07, 0x08, 0x09, 0x0A},
     {1, 1, 1, 2, 0x07, 0x08, 0x09, 0x0A},
     false},
    {"OddWidthPaddedLineDropsPadding",
     1,
     3,
     2,
     4,
     1,
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
     {0x01, 0x02, 0x03, 0x05, 0x06, 0x07},
     false},
    {"RunIntoPaddingEndsTheLine",
     1,
     3,
     2,
     4,
     1,
     {0xC4, 0x09, 0xC2, 0x0A, 0xC2, 0x0B},
     {9, 9, 9, 0x0A, 0x0A, 0x0B},
     false},
    {"BytesPerLineZeroReadsNothing", 1, 3, 2, 0, 1, {}, Repeat(6, 0), false},
    {"BytesPerLineBelowWidthLeavesZeros",
     1,
     4,
     2,
     2,
     1,
     {0x01, 0xC5, 0x02, 0x03, 0x04},
     {0x01, 0x02, 0, 0, 0x03, 0x04, 0, 0},
     false},
    {"EndOfStreamLeavesZeros",
     1,
     4,
     2,
     4,
     1,
     {0x01, 0x02, 0x03},
     {0x01, 0x02, 0x03, 0, 0, 0, 0, 0},
     true},
    {"EndOfStreamAfterCountByte", 1, 2, 1, 2, 1, {0x01, 0xC5}, {0x01, 0}, true},
    {"EndOfStreamAfterShortRunsLeavesZeros",
     1,
     20,
     1,
     20,
     1,
     {0xC1, 0x05, 0xC1, 0x06, 0xC1, 0x07, 0xC1, 0x08, 0x01},
     Concat({{0x05, 0x06, 0x07, 0x08, 0x01}, Repeat(15, 0)}),
     true},
    {"ThreePlanesInterleave",
     3,
     2,
     1,
     2,
     3,
     {0x10, 0x11, 0x20, 0x21, 0x30, 0x31},
     {0x10, 0x20, 0x30, 0x11, 0x21, 0x31},
     false},
    {"RunsStayInTheirPlane",
     3,
     2,
     1,
     3,
     3,
     {0xC4, 0x01, 0xC3, 0x02, 0xC3, 0x03},
     {1, 2, 3, 1, 2, 3},
     false},
    {"FourthPlaneDecodedAndDropped",
     3,
     2,
     2,
     2,
     4,
     {0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 0xC2, 0x40, 0x50, 0x51, 0x60, 0x61, 0x70, 0x71, 0x80,
      0xC1, 0xC8},
     {0x10, 0x20, 0x30, 0x11, 0x21, 0x31, 0x50, 0x60, 0x70, 0x51, 0x61, 0x71},
     false},
    {"OtherPlaneCountsReadAsThree",
     3,
     1,
     2,
     1,
     1,
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
     {1, 2, 3, 4, 5, 6},
     false},
    {"LoneC0InEachPlane",
     3,
     2,
     1,
     2,
     3,
     {0xC0, 0xC2, 0x05, 0xC0, 0x06, 0x07, 0xC0, 0xC2, 0x08},
     {0x05, 0x06, 0x08, 0x05, 0x07, 0x08},
     false},
    {"EndOfStreamInsideAPlane",
     3,
     2,
     1,
     2,
     3,
     {0x10, 0x11, 0x20},
     {0x10, 0x20, 0, 0x11, 0, 0},
     true},
};

// GoogleTest finds this overload by argument type and prints the row's name on failure instead of
// dumping the byte vectors.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class PcxDecode : public testing::TestWithParam<std::tuple<ReaderPath, DecodeCase>> {};

TEST_P(PcxDecode, GivesPixelsAndStopsAfterLastScanLine) {
  const auto& [path, c] = GetParam();
  const PcxHeader header = Header(c.width, c.height, c.bytes_per_line, c.planes);
  // Bytes after the picture must stay unread.
  const Bytes tail = {kPcxPaletteMarker, 0x55};
  // A truncated case gets no tail, because the decoder would take those bytes for the missing
  // pixels.
  SourceReader f = ReaderFromBytes(c.truncated ? c.codes : Concat({c.codes, tail}), path);
  const PixelBuffer pixels = c.channels == 1 ? DecodePcx8(header, f) : DecodePcx24(header, f);
  EXPECT_EQ(pixels, c.expected);
  if (!c.truncated) {
    EXPECT_EQ(SourceTell(f), c.codes.size());
    // Reading on must give the first tail byte, which shows that the position is usable by the
    // next call and not just reported correctly.
    EXPECT_EQ(SourceByte(f), kPcxPaletteMarker);
  } else {
    EXPECT_EQ(SourceTell(f), c.codes.size());
  }
}

// Pairs each table row with both reader paths, so the same codes must give the same pixels and
// stop position whichever way the source is read.
INSTANTIATE_TEST_SUITE_P(Codes, PcxDecode,
                         testing::Combine(BothReaderPaths(), testing::ValuesIn(kDecodeCases)),
                         PathAndRowName());

TEST(PcxDecodeTest, RefusesSizesBelowOneWithoutReading) {
  PcxHeader header = Header(4, 4, 4);
  // Sides count both ends, so 10 to 9 is a width of 0, one below the smallest valid picture.
  StoreLe16(&header.bytes[kPcxXMin], 10);
  StoreLe16(&header.bytes[kPcxXMax], 9);
  SourceReader f = ReaderFromBytes(Repeat(64, 0x01));
  EXPECT_TRUE(DecodePcx8(header, f).empty());
  EXPECT_TRUE(DecodePcx24(header, f).empty());

  header = Header(4, 4, 4);
  // Now the height is 0 and the width a valid 4, so both sides have to be checked.
  StoreLe16(&header.bytes[kPcxYMin], 1);
  StoreLe16(&header.bytes[kPcxYMax], 0);
  EXPECT_TRUE(DecodePcx8(header, f).empty());
  EXPECT_TRUE(DecodePcx24(header, f).empty());
  // The four calls share this reader without rewinding, so position 0 proves that none of them
  // consumed a byte.
  EXPECT_EQ(SourceTell(f), 0u);
}

TEST(PcxDecodeTest, HugeHeaderInSmallFileIsRefusedBeforeReading) {
  // These sides ask for nearly 4 GiB of indices and three times that as RGB, against 72 bytes of
  // data.
  const PcxHeader header = Header(65535, 65535, 65535);
  const Bytes file = Concat({Bytes(header.bytes.begin(), header.bytes.end()), Repeat(72, 0xFF)});
  SourceReader f = ReaderFromBytes(file);
  PcxHeader read;
  ASSERT_EQ(ReadPcxHeader(read, f), 1);
  EXPECT_TRUE(DecodePcx8(read, f).empty());
  EXPECT_TRUE(DecodePcx24(read, f).empty());
  // Still right behind the header: the refusal comes from comparing sizes, before a code is read.
  EXPECT_EQ(SourceTell(f), kPcxHeaderBytes);
}

TEST(PcxDecodeTest, TruncatedLargePictureKeepsWhatIsThere) {
  // 2 MiB of picture from a few bytes lies within the slack every decoder may commit.
  const PcxHeader header = Header(2048, 1024, 2048);
  SourceReader f = ReaderFromBytes({0xFF, 0x07, 0x01, 0x02});
  const PixelBuffer pixels = DecodePcx8(header, f);
  ASSERT_EQ(pixels.size(), std::size_t{2048} * 1024);
  Bytes expected(pixels.size(), 0);
  // FF 07 is a run of 63, filling pixels 0 to 62; the two literals follow at 63 and 64, and the
  // rest stays zero.
  std::fill_n(expected.begin(), 63, 0x07);
  expected[63] = 0x01;
  expected[64] = 0x02;
  EXPECT_EQ(pixels, expected);
}

// ---- Header fields --------------------------------------------------------

TEST(PcxHeaderTest, SidesDoNotWrapAt16Bits) {
  struct Case {
    std::uint16_t min;
    std::uint16_t max;
    std::int32_t side;
  };
  // A side is max - min + 1 in signed 32 bits. 0 to 65535 gives 65536, which 16 bits would turn
  // into 0, and 65535 to 0 gives -65534, which callers can recognise as below one.
  const Case cases[] = {
      {0, 65535, 65536}, {10, 9, 0}, {0, 0, 1}, {65535, 0, -65534}, {5, 104, 100}};
  for (const Case& c : cases) {
    PcxHeader h;
    StoreLe16(&h.bytes[kPcxXMin], c.min);
    StoreLe16(&h.bytes[kPcxXMax], c.max);
    // Storing the pair the other way round makes the height differ from the width in most rows, so
    // reading the wrong field shows up.
    StoreLe16(&h.bytes[kPcxYMin], c.max);  // height from the swapped pair
    StoreLe16(&h.bytes[kPcxYMax], c.min);
    EXPECT_EQ(PcxWidth(h), c.side) << c.min << ".." << c.max;
    EXPECT_EQ(PcxHeight(h), static_cast<std::int32_t>(c.min) - c.max + 1) << c.min << ".." << c.max;
  }
}

TEST(PcxHeaderTest, IsPcxRleTestsOnlyManufacturerAndEncoding) {
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    int expected;
  };
  const Case cases[] = {
      {"version 0", kPcxVersion, 0, kPass},
      {"version 0xFF", kPcxVersion, 0xFF, kPass},
      {"bits 1", kPcxBitsPerPixel, 1, kPass},
      {"planes 4", kPcxPlanes, 4, kPass},
      {"planes 0", kPcxPlanes, 0, kPass},
      {"encoding 0", kPcxEncoding, 0, kFail},
      {"encoding 2", kPcxEncoding, 2, kFail},
      {"manufacturer 0", kPcxManufacturer, 0, kFail},
      {"manufacturer 11", kPcxManufacturer, 11, kFail},
  };
  // The unchanged header has to pass first; otherwise the failing rows below could fail for a
  // reason other than the byte they alter.
  EXPECT_EQ(IsPcxRle(Header(1, 1, 1)), kPass);
  for (const Case& c : cases) {
    PcxHeader h = Header(1, 1, 1);
    h.bytes[c.offset] = c.value;
    EXPECT_EQ(IsPcxRle(h), c.expected) << c.name;
  }
}

TEST(PcxHeaderTest, ReadKeepsOldBytesBeyondAShortFile) {
  // Five bytes more than a header, so the position check can tell a reader that stops at the
  // header's end from one that takes everything.
  Bytes file(kPcxHeaderBytes + 5);
  // Each byte holds its own offset, which makes a shifted copy visible.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i);
  SourceReader whole = ReaderFromBytes(file);
  PcxHeader h;
  EXPECT_EQ(ReadPcxHeader(h, whole), 1);
  EXPECT_TRUE(std::equal(h.bytes.begin(), h.bytes.end(), file.begin()));
  EXPECT_EQ(SourceTell(whole), kPcxHeaderBytes);

  SourceReader part = ReaderFromBytes(Bytes(file.begin(), file.begin() + 50));
  // The fill marks bytes the read doesn't touch: the call returns 0, yet the first 50 bytes are
  // replaced and the others keep 0xAB. A caller must therefore check the result before using the
  // header.
  h.bytes.fill(0xAB);
  EXPECT_EQ(ReadPcxHeader(h, part), 0);
  EXPECT_TRUE(std::equal(h.bytes.begin(), h.bytes.begin() + 50, file.begin()));
  EXPECT_EQ(h.bytes[50], 0xAB);
  EXPECT_EQ(h.bytes[127], 0xAB);
}

// ---- Palette trailer ------------------------------------------------------

class PcxPalette : public testing::TestWithParam<ReaderPath> {};

TEST_P(PcxPalette, MarkerIsLookedForOnlyRightAfterTheScanLines) {
  const PcxHeader header = Header(2, 1, 2);
  const Bytes codes = {0xC2, 0x05};
  const Palette wanted = TestPalette();
  // One marker byte and 768 palette bytes, 769 in total.
  const Bytes trailer = Concat({{kPcxPaletteMarker}, Bytes(wanted.begin(), wanted.end())});
  // A filled palette rather than a zero one, so that a failed read which cleared or partly wrote
  // it would be noticed.
  Palette old{};
  old.fill(0x33);

  {
    SourceReader f = ReaderFromBytes(Concat({codes, trailer}), GetParam());
    // Decoding is part of the setup: it moves the reader to the byte where the marker is expected.
    // ASSERT ends the test here, as the palette checks mean nothing from another position.
    ASSERT_EQ(DecodePcx8(header, f), Bytes({5, 5}));
    Palette p = old;
    EXPECT_EQ(ReadPcxPalette(p, f), kPass);
    EXPECT_EQ(p, wanted);
    EXPECT_EQ(SourceByte(f), -1);
  }
  {
    // A trailer 769 bytes before the end, but one byte later than the data ends.
    SourceReader f = ReaderFromBytes(Concat({codes, {0x0B}, trailer}), GetParam());
    ASSERT_EQ(DecodePcx8(header, f), Bytes({5, 5}));
    Palette p = old;
    // The lookup takes one byte, finds 0x0B and gives up without searching further; that byte
    // stays consumed.
    EXPECT_EQ(ReadPcxPalette(p, f), kFail);
    EXPECT_EQ(p, old);
    EXPECT_EQ(SourceByte(f), kPcxPaletteMarker);  // one byte further on
  }
  {
    SourceReader f = ReaderFromBytes(codes, GetParam());
    ASSERT_EQ(DecodePcx8(header, f), Bytes({5, 5}));
    Palette p = old;
    // With no byte left to test, the result is the same as for a wrong marker, and the old palette
    // survives.
    EXPECT_EQ(ReadPcxPalette(p, f), kFail);
    EXPECT_EQ(p, old);
  }
  {
    // A short trailer replaces only the bytes that are there.
    SourceReader f =
        ReaderFromBytes(Concat({codes, Bytes(trailer.begin(), trailer.begin() + 101)}), GetParam());
    ASSERT_EQ(DecodePcx8(header, f), Bytes({5, 5}));
    Palette p = old;
    // Once the marker is found the call passes even if colours are missing. Here 101 trailer bytes
    // are the marker and 100 palette bytes, so entry 33 ends up with one new component and two old
    // ones.
    EXPECT_EQ(ReadPcxPalette(p, f), kPass);
    EXPECT_TRUE(std::equal(p.begin(), p.begin() + 100, wanted.begin()));
    EXPECT_TRUE(std::equal(p.begin() + 100, p.end(), old.begin() + 100));
  }
}

// ReadPcxTrailer, unlike ReadPcxPalette, also accepts a trailer that other bytes separate from the
// rows, as long as it is the last 769 bytes of the source.
TEST_P(PcxPalette, TrailerNotAfterTheRowsIsTakenFromTheEnd) {
  const PcxHeader header = Header(2, 1, 2);
  const Bytes codes = {0xC2, 0x05};
  const Palette wanted = TestPalette();
  const Bytes trailer = Concat({{kPcxPaletteMarker}, Bytes(wanted.begin(), wanted.end())});
  struct Case {
    const char* name;
    Bytes after_header;
    bool found;
  };
  const Case cases[] = {
      {"RightAfterTheRows", Concat({codes, trailer}), true},
      {"BytesBetween", Concat({codes, {0x0B, 0x0C, 0x0D}, trailer}), true},
      {"NoMarkerAtTheEnd", Concat({codes, {0x0B}, Bytes(769, 0x0D)}), false},
      // 769 bytes before the end lies inside the header.
      {"FileTooShortForOne", Concat({codes, {0x0B}}), false},
  };
  for (const Case& c : cases) {
    // The header is part of the source here, so the distance from the end is measured in a
    // complete file.
    const Bytes file = Concat({Bytes(header.bytes.begin(), header.bytes.end()), c.after_header});
    SourceReader f = ReaderFromBytes(file, GetParam());
    // Steps over the header, which DecodePcx8 takes as an argument and doesn't read from the
    // source.
    SourceSeek(f, kPcxHeaderBytes);
    ASSERT_EQ(DecodePcx8(header, f), Bytes({5, 5})) << c.name;
    Palette p{};
    EXPECT_EQ(ReadPcxTrailer(p, f), c.found ? kPass : kFail) << c.name;
    // The palette starts as zeros, so it can equal the wanted one only if the trailer was really
    // read.
    EXPECT_EQ(p == wanted, c.found) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, PcxPalette, BothReaderPaths(),
                         [](const auto& row) { return ReaderPathName(row.param); });

// ---- Encoding -------------------------------------------------------------

struct EncodeCase {
  const char* name;
  int width;
  int height;
  Bytes pixels;
  Bytes rows;  // encoded rows, before the trailer
};

// A count holds at most 63, so 130 equal pixels become 63 + 63 + 4, coded FF 00 FF 00 C4 00. At 64
// the leftover pixel is a run of one below 0xC0 and goes out bare, as FF 07 07. A row's end closes
// the run even if the next row goes on with the same value, since rows are decoded separately.
const EncodeCase kEncodeCases[] = {
    {"RunsOf63AndTheRest", 130, 1, Repeat(130, 0x00), {0xFF, 0x00, 0xFF, 0x00, 0xC4, 0x00}},
    {"SingleByteAfterLongestRun", 64, 1, Repeat(64, 0x07), {0xFF, 0x07, 0x07}},
    {"PairIsACountNotTwoLiterals", 2, 1, {0x05, 0x05}, {0xC2, 0x05}},
    {"HighSingleByteGetsACount", 1, 1, {0xC8}, {0xC1, 0xC8}},
    {"LowSingleByteIsItself", 1, 1, {0x05}, {0x05}},
    {"RowsNeverMerge", 2, 2, {0x00, 0x00, 0x00, 0x00}, {0xC2, 0x00, 0xC2, 0x00}},
    {"RunEndsAtRowEnd",
     3,
     2,
     {0x01, 0x02, 0x02, 0x02, 0x03, 0xC0},
     {0x01, 0xC2, 0x02, 0x02, 0x03, 0xC1, 0xC0}},
    {"MixedCodes",
     6,
     1,
     {0xBF, 0xC0, 0xC0, 0x00, 0xFF, 0x3F},
     {0xBF, 0xC2, 0xC0, 0x00, 0xC1, 0xFF, 0x3F}},
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class PcxEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(PcxEncode, WritesRowsThenTrailer) {
  const EncodeCase& c = GetParam();
  const Palette palette = TestPalette();
  UniqueFile f(std::tmpfile());
  ASSERT_TRUE(f);
  // The body is the rows plus the palette trailer. The header has its own function, so the stream
  // holds nothing before the first code.
  WritePcxBody(static_cast<std::uint16_t>(c.width), static_cast<std::uint16_t>(c.height),
               c.pixels.data(), palette, f.get());
  // Tested before the contents are compared, so that a failed write is reported as such and not
  // just as a difference in bytes.
  EXPECT_FALSE(std::ferror(f.get()));
  EXPECT_EQ(StreamContents(f.get()),
            Concat({c.rows, {kPcxPaletteMarker}, Bytes(palette.begin(), palette.end())}));
}

INSTANTIATE_TEST_SUITE_P(Rows, PcxEncode, testing::ValuesIn(kEncodeCases),
                         [](const testing::TestParamInfo<EncodeCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(PcxWriteTest, HeaderBytes) {
  // Starting from zeros means that a header byte not set below must be written as zero.
  Bytes expected(kPcxHeaderBytes, 0);
  expected[0] = 10;
  expected[1] = 5;
  expected[2] = 1;
  expected[3] = 8;
  // The last column, not the width: 100 pixels run from 0 to 99.
  expected[8] = 99;   // xMax
  expected[10] = 49;  // yMax
  expected[65] = 1;
  expected[66] = 100;  // bytesPerLine
  expected[68] = 1;
  UniqueFile f(std::tmpfile());
  WritePcxHeader(100, 50, f.get());
  EXPECT_EQ(StreamContents(f.get()), expected);

  struct Sides {
    std::uint16_t width;
    std::uint16_t height;
  };
  // These sides exercise the high bytes too: 256 wide stores 255 as xMax but 256 as bytes per
  // line, and 65535 is the largest side the 16-bit parameters take.
  for (const Sides s : {Sides{101, 1}, Sides{1, 1}, Sides{65535, 65535}, Sides{256, 300}}) {
    UniqueFile g(std::tmpfile());
    WritePcxHeader(s.width, s.height, g.get());
    const Bytes bytes = StreamContents(g.get());
    ASSERT_EQ(bytes.size(), kPcxHeaderBytes);
    EXPECT_EQ(LoadLe16(&bytes[kPcxXMax]), s.width - 1);
    EXPECT_EQ(LoadLe16(&bytes[kPcxYMax]), s.height - 1);
    EXPECT_EQ(LoadLe16(&bytes[kPcxBytesPerLine]), s.width) << "odd widths are not padded";
  }
}

// The layout's encoder written plainly, one byte at a time.
Bytes PlainEncode(int width, int height, const Bytes& pixels, const Palette& palette) {
  Bytes out;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * width;
    int x = 0;
    while (x < width) {
      // The run is cut at 63, since a count has six bits, and at the row's end, so that a row can
      // be decoded without its neighbour.
      int run = 1;
      while (run < 63 && x + run < width && row[x + run] == row[x]) ++run;
      // A single value below 0xC0 needs no count. From 0xC0 up it would itself be taken for one,
      // so a lone C8 is written as C1 C8.
      if (run > 1 || row[x] >= 0xC0) out.push_back(static_cast<std::uint8_t>(0xC0 | run));
      out.push_back(row[x]);
      x += run;
    }
  }
  out.push_back(kPcxPaletteMarker);
  out.insert(out.end(), palette.begin(), palette.end());
  return out;
}

// Runs of lengths around the code limit and the eight-byte steps, of values
// on both sides of 0xC0, and stretches of noise, laid end to end so rows end
// inside runs.
Bytes EdgeRuns(std::size_t size, std::mt19937& rng) {
  static const std::size_t kLengths[] = {1,  2,  7,  8,  9,  15,  16,  17,
                                         61, 62, 63, 64, 65, 125, 126, 127};
  static const std::uint8_t kValues[] = {0x00, 0x01, 0xBF, 0xC0, 0xC1, 0xFF};
  Bytes pixels;
  while (pixels.size() < size) {
    // One draw in eight gives noise. Its length may be 0, and then the loop simply draws again.
    if (rng() % 8 == 0) {
      // Noise, long enough for whole words of one-byte runs.
      for (std::size_t k = rng() % 300; k != 0; --k) {
        pixels.push_back(static_cast<std::uint8_t>(rng()));
      }
      continue;
    }
    const std::size_t run =
        rng() % 4 == 0 ? rng() % 200 + 1 : kLengths[rng() % std::size(kLengths)];
    const auto value =
        rng() % 3 == 0 ? static_cast<std::uint8_t>(rng()) : kValues[rng() % std::size(kValues)];
    pixels.insert(pixels.end(), run, value);
  }
  // The last stretch usually overshoots, so it is cut to the exact picture size.
  pixels.resize(size);
  return pixels;
}

TEST(PcxEncodeTest, MatchesPlainEncoderOnEveryKindOfRow) {
  std::mt19937 rng(13);
  const Palette palette = TestPalette();
  // An ASSERT in a lambda returns from the lambda alone, so after a mismatch the remaining
  // pictures are still checked and reported.
  auto check = [&](int width, int height, const Bytes& pixels) {
    UniqueFile f(std::tmpfile());
    ASSERT_TRUE(f);
    WritePcxBody(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                 pixels.data(), palette, f.get());
    ASSERT_FALSE(std::ferror(f.get()));
    ASSERT_EQ(StreamContents(f.get()), PlainEncode(width, height, pixels, palette))
        << width << "x" << height;
  };
  std::vector<int> widths;
  for (int w = 1; w <= 70; ++w) widths.push_back(w);
  // Widths next to 126 and 189, two and three full runs of 63, where a row of one value needs
  // either no further code or a short last one.
  widths.insert(widths.end(), {125, 126, 127, 128, 189, 190, 191, 1000});
  for (const int width : widths) {
    for (int trial = 0; trial < 6; ++trial) {
      const int height = 1 + static_cast<int>(rng() % 5);
      Bytes pixels = EdgeRuns(static_cast<std::size_t>(width) * height, rng);
      // Half the pictures repeat rows, as sprites do.
      for (int y = 1; trial % 2 == 1 && y < height; ++y) {
        if (rng() % 4 != 0) {
          // Copies the row above as it stands by now, so identical rows can follow one another for
          // several lines.
          std::copy_n(pixels.begin() + (y - 1) * width, width, pixels.begin() + y * width);
        }
      }
      check(width, height, pixels);
    }
  }
  // Repeated rows whose codes the block cannot hold twice, or that a write
  // splits: noise of two-byte codes, 3000 and 5000 wide.
  for (const int width : {3000, 5000}) {
    Bytes row(static_cast<std::size_t>(width));
    // Setting the top two bits makes the pixels 0xC0 or more, so even a run of one takes two bytes
    // and a row of 3000 nears 6000 code bytes.
    for (auto& b : row) b = static_cast<std::uint8_t>(0xC0 | rng());
    Bytes pixels;
    for (int y = 0; y < 7; ++y) pixels.insert(pixels.end(), row.begin(), row.end());
    // Changes the first pixel of row 4 and leaves it at 0xC0 or above. Rows 5 and 6 match the rows
    // before it again, so an encoder that reuses codes must notice the change both going in and
    // coming out.
    pixels[static_cast<std::size_t>(width) * 4] ^= 1;  // one row that differs
    check(width, 7, pixels);
  }
  // Codes filling the write block to around its end, before and with the trailer.
  for (const int width : {7423, 7424, 8191, 8192, 8193, 20000}) {
    Bytes literals(static_cast<std::size_t>(width));
    // Alternating 0 and 1 gives no runs and no counts, so a row codes to exactly `width` bytes.
    // With the 769-byte trailer, 7423 makes 8192 bytes and 7424 makes 8193.
    for (int x = 0; x < width; ++x) literals[x] = static_cast<std::uint8_t>(x & 1);
    check(width, 1, literals);
    // The same pixels as two rows put a row boundary in the middle. An odd width loses its last
    // pixel to the division.
    check(width / 2, 2, Bytes(literals.begin(), literals.begin() + width / 2 * 2));
  }
}

// The layout's decoder written plainly, one code at a time: the pixels
// (planes interleaved; a fourth plane decoded and dropped) and the offset
// after the last code used, or the end when the codes stop inside the picture.
struct PlainDecoded {
  Bytes pixels;
  std::size_t after = 0;
};

PlainDecoded PlainDecode(const Bytes& codes, int width, int height, int bytes_per_line,
                         int planes) {
  const std::size_t channels = planes == 1 ? 1 : 3;
  // The end of the codes is preset as the offset, so the early returns below report it without
  // setting it.
  PlainDecoded d{Bytes(static_cast<std::size_t>(width) * height * channels, 0), codes.size()};
  std::size_t at = 0;
  for (int y = 0; y < height; ++y) {
    for (int plane = 0; plane < planes; ++plane) {
      int x = 0;
      while (x < bytes_per_line) {
        if (at == codes.size()) return d;
        std::uint8_t value = codes[at++];
        int count = 1;
        if (value >= 0xC0) {
          count = value & 0x3F;
          // A zero count uses up its one byte and produces nothing; the byte after it is read as a
          // code of its own.
          if (count == 0) continue;
          if (at == codes.size()) return d;
          value = codes[at++];
        }
        // The run goes on past bytes_per_line, but x starts at 0 for the next plane, so the
        // surplus is lost and not carried over.
        for (int k = 0; k < count; ++k, ++x) {
          // Drops padding, the part of a run beyond the line, and the fourth plane. A kept byte
          // lands at its pixel times channels plus plane: in the first row of three planes, x = 1
          // in plane 2 goes to index 5.
          if (x < width && x < bytes_per_line && plane < 3) {
            d.pixels[(static_cast<std::size_t>(y) * width + x) * channels + plane] = value;
          }
        }
      }
    }
  }
  d.after = at;
  return d;
}

// Codes for at least `bytes` decoded bytes: literal stretches with counts
// among them, runs of every count, the lone 0xC0.
Bytes RandomCodes(std::size_t bytes, std::mt19937& rng) {
  Bytes codes;
  std::size_t decoded = 0;
  while (decoded < bytes) {
    const unsigned kind = rng() % 8;
    if (kind < 3) {
      const std::size_t stretch = rng() % 20 + 1;
      for (std::size_t k = 0; k < stretch; ++k)
        codes.push_back(static_cast<std::uint8_t>(rng() % 0xC0));
      decoded += stretch;
    } else if (kind == 3) {
      codes.push_back(0xC0);
    } else {
      // A count of 0 writes the lone 0xC0, after which the random byte is itself read as a code,
      // possibly as a count that takes the byte behind it.
      const std::size_t count = rng() % 64;
      codes.push_back(static_cast<std::uint8_t>(0xC0 | count));
      codes.push_back(static_cast<std::uint8_t>(rng()));
      decoded += count;
    }
  }
  return codes;
}

TEST(PcxDecodeTest, MatchesPlainDecoderOnRandomCodes) {
  std::mt19937 rng(29);
  struct Shape {
    int width;
    int height;
  };
  std::vector<Shape> shapes;
  for (int w = 1; w <= 70; ++w) shapes.push_back({w, 1 + static_cast<int>(rng() % 4)});
  // Codes spanning many windows of the window path.
  shapes.push_back({333, 97});
  shapes.push_back({1200, 40});
  for (const Shape s : shapes) {
    for (const int planes : {1, 3, 4}) {
      for (int trial = 0; trial < 4; ++trial) {
        // Lines exactly as wide as the picture, padded by one or five bytes, and three bytes
        // short, but at least one byte long.
        const int widths[] = {s.width, s.width + 1, s.width + 5, std::max(1, s.width - 3)};
        const int bytes_per_line = widths[trial];
        const std::size_t line_bytes = static_cast<std::size_t>(bytes_per_line) * s.height * planes;
        Bytes codes = RandomCodes(line_bytes, rng);
        // Mostly whole, sometimes cut short; always followed by other bytes.
        if (rng() % 3 == 0) codes.resize(rng() % codes.size());
        // Drawn apart from the cut above: in two cases of three a marker and C5 01 follow. After a
        // cut they are decoded as picture data, by PlainDecode as well, so both sides still have
        // to agree.
        const bool whole = rng() % 3 != 0;
        if (whole) codes.insert(codes.end(), {kPcxPaletteMarker, 0xC5, 0x01});
        const PlainDecoded want = PlainDecode(codes, s.width, s.height, bytes_per_line, planes);
        const PcxHeader header = Header(s.width, s.height, bytes_per_line, planes);
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " bytesPerLine " +
                     std::to_string(bytes_per_line) + " planes " + std::to_string(planes));

        // Each path gets a fresh reader over the same codes, since decoding moves the position
        // that is compared afterwards.
        for (const ReaderPath path : {ReaderPath::kWhole, ReaderPath::kWindow}) {
          SourceReader f = ReaderFromBytes(codes, path);
          const PixelBuffer pixels = planes == 1 ? DecodePcx8(header, f) : DecodePcx24(header, f);
          ASSERT_EQ(pixels, want.pixels) << ReaderPathName(path);
          ASSERT_EQ(SourceTell(f), want.after) << ReaderPathName(path);
        }
      }
    }
  }
}

// Lines coded one after another, each most often with the codes of the line
// before again; a line's codes may decode past its end (the rest is lost) or
// fall short of it (the next line's codes finish it).
Bytes RepeatingLineCodes(int lines, int bytes_per_line, std::mt19937& rng) {
  Bytes codes;
  Bytes line;
  for (int y = 0; y < lines; ++y) {
    // The first line has nothing to repeat, so it is drawn; later ones are replaced one time in
    // three.
    if (y == 0 || rng() % 3 == 0) {
      line = RandomCodes(static_cast<std::size_t>(bytes_per_line), rng);
      // One new line in four is cut, keeping at least one byte. Its decoded line then ends in the
      // codes of the next, so equal codes no longer mean equal rows.
      if (rng() % 4 == 0) line.resize(rng() % line.size() + 1);
    }
    codes.insert(codes.end(), line.begin(), line.end());
  }
  return codes;
}

struct SunkRows {
  // Must have its full size before decoding starts, because SinkRow writes into it by row offset
  // and doesn't grow it.
  Bytes pixels;
  // Rows received so far, and so also the index the next row must carry.
  std::size_t rows = 0;
  std::size_t repeated = 0;  // rows given as the row above
  std::size_t width = 0;
};

// Row callback for DecodePcx8Rows, with SunkRows as its context. Rows must arrive in order from 0,
// and the row above is null for the first one only.
void SinkRow(void* context, std::size_t row, const std::uint8_t* line, const std::uint8_t* prior) {
  auto* sunk = static_cast<SunkRows*>(context);
  EXPECT_EQ(row, sunk->rows);
  EXPECT_EQ(prior == nullptr, row == 0);
  // Compares addresses, not pixels: the decoder reports a repeated row by passing the same pointer
  // twice. Rows that merely look alike don't count.
  if (line == prior) ++sunk->repeated;
  std::copy(line, line + sunk->width,
            sunk->pixels.begin() + static_cast<std::ptrdiff_t>(row * sunk->width));
  ++sunk->rows;
}

TEST(PcxDecodeTest, RowsAsDecodedMatchThePlainDecoderWhereLinesRepeatTheirCodes) {
  std::mt19937 rng(31);
  std::size_t repeated = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int width = 1 + static_cast<int>(rng() % 90);
    const int height = 1 + static_cast<int>(rng() % 12);
    const int pads[] = {0, 0, 1, 4};
    // Half the draws add no padding, and one in five takes two bytes off when the width is above
    // 2, so the line keeps at least one byte.
    const int bytes_per_line = width + pads[rng() % 4] - (width > 2 && rng() % 5 == 0 ? 2 : 0);
    Bytes codes = RepeatingLineCodes(height, bytes_per_line, rng);
    if (rng() % 4 == 0) codes.resize(rng() % codes.size());
    codes.insert(codes.end(), {kPcxPaletteMarker, 0xC5, 0x01});
    const PlainDecoded want = PlainDecode(codes, width, height, bytes_per_line, 1);
    const PcxHeader header = Header(width, height, bytes_per_line, 1);
    SCOPED_TRACE("trial " + std::to_string(trial));
    for (const ReaderPath path : {ReaderPath::kWhole, ReaderPath::kWindow}) {
      SourceReader whole = ReaderFromBytes(codes, path);
      const PixelBuffer pixels = DecodePcx8(header, whole);
      SourceReader f = ReaderFromBytes(codes, path);
      SunkRows sunk;
      sunk.width = static_cast<std::size_t>(width);
      sunk.pixels.assign(want.pixels.size(), 0);
      const int result = DecodePcx8Rows(header, f, SinkRow, &sunk);
      // The call passes exactly when it has handed over the full height; otherwise the rows given
      // so far are still compared below.
      EXPECT_EQ(result == kPass, sunk.rows == static_cast<std::size_t>(height));
      const std::size_t given = sunk.rows * sunk.width;
      ASSERT_TRUE(std::equal(sunk.pixels.begin(),
                             sunk.pixels.begin() + static_cast<std::ptrdiff_t>(given),
                             want.pixels.begin()))
          << ReaderPathName(path);
      ASSERT_EQ(pixels, want.pixels) << ReaderPathName(path);
      if (result == kPass) {
        EXPECT_EQ(SourceTell(f), want.after) << ReaderPathName(path);
      }
      // Holds for a failed call too: decoding by rows must leave the reader where decoding the
      // whole picture does.
      EXPECT_EQ(SourceTell(f), SourceTell(whole)) << ReaderPathName(path);
      repeated += sunk.repeated;
    }
  }
  // The repeated codes were taken as repeated rows, not only decoded again.
  EXPECT_GT(repeated, 100u);
}

// ---- Round trips ----------------------------------------------------------

// Sprite-like indices: background, runs of colour, noise, and bytes >= 0xC0.
Bytes SpritePixels(int width, int height, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes pixels(static_cast<std::size_t>(width) * height, 0);
  std::size_t i = 0;
  while (i < pixels.size()) {
    // Limited to the pixels that remain, so the loop ends exactly at the picture's size. Runs
    // ignore row ends and may cross them.
    const std::size_t run = std::min<std::size_t>(rng() % 90 + 1, pixels.size() - i);
    const bool noise = rng() % 3 == 0;
    const auto colour = static_cast<std::uint8_t>(rng());
    for (std::size_t k = 0; k < run; ++k) {
      pixels[i + k] = noise ? static_cast<std::uint8_t>(rng()) : colour;
    }
    i += run;
  }
  return pixels;
}

TEST(PcxRoundTripTest, WriteThenReadGivesPixelsAndPalette) {
  struct Sides {
    int width;
    int height;
  };
  // The last picture encodes to more than one read-ahead block.
  for (const Sides s : {Sides{1, 1}, Sides{101, 7}, Sides{301, 257}, Sides{640, 480}}) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    const Bytes pixels = SpritePixels(s.width, s.height, static_cast<std::uint32_t>(s.width));
    const Palette palette = TestPalette();
    UniqueFile f(std::tmpfile());
    WritePcxHeader(static_cast<std::uint16_t>(s.width), static_cast<std::uint16_t>(s.height),
                   f.get());
    // Header and body go to the same stream in this order, which makes a complete file.
    WritePcxBody(static_cast<std::uint16_t>(s.width), static_cast<std::uint16_t>(s.height),
                 pixels.data(), palette, f.get());
    ASSERT_FALSE(std::ferror(f.get()));
    const Bytes file = StreamContents(f.get());
    // An encoder written apart from the writer agrees byte for byte.
    EXPECT_EQ(file, MakePcx8(s.width, s.height, pixels, palette));

    SourceReader r = ReaderFromBytes(file);
    PcxHeader header;
    ASSERT_EQ(ReadPcxHeader(header, r), 1);
    EXPECT_EQ(IsPcxRle(header), kPass);
    EXPECT_EQ(PcxWidth(header), s.width);
    EXPECT_EQ(PcxHeight(header), s.height);
    EXPECT_EQ(DecodePcx8(header, r), pixels);
    // Kept before the palette read moves the reader; the size check below uses it to show that
    // exactly 769 bytes follow the rows.
    const std::uint64_t rows_end = SourceTell(r);
    Palette read{};
    EXPECT_EQ(ReadPcxPalette(read, r), kPass);
    EXPECT_EQ(read, palette);
    EXPECT_EQ(SourceByte(r), -1);
    EXPECT_EQ(file.size(), rows_end + 769);
  }
}

TEST(PcxRoundTripTest, ThreePlaneFixtureDecodes) {
  const int width = 257;
  const int height = 131;
  // Three times the width gives one value per colour component, so the buffer serves directly as
  // interleaved RGB and can be compared as it is.
  Bytes rgb = SpritePixels(width * 3, height, 7);
  SourceReader f = ReaderFromBytes(Concat({MakePcx24(width, height, rgb), {0x99}}));
  PcxHeader header;
  ASSERT_EQ(ReadPcxHeader(header, f), 1);
  EXPECT_EQ(DecodePcx24(header, f), rgb);
  // The extra byte behind the picture must still be unread, so the decoder stopped at the end of
  // the last plane.
  EXPECT_EQ(SourceByte(f), 0x99);
}

}  // namespace
