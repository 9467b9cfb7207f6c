// The one-source conversion: output naming, the probe, and ConvertSource on
// real files.
#include "convert/job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "convert/palette.h"
#include "formats/bytes.h"
#include "formats/pcx/pcx.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace fs = std::filesystem;

namespace {

// One naming case for BuildOutputPath. The strings are plain pointers, so whatever they point to
// must outlive the test run: literals do, and so do the namespace-scope strings k250 and k250Fits.
struct OutputPathCase {
  const char* name;
  const char* folder;
  const char* source;
  const char* expected;  // null: refused as too long
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure. Without
// it the struct would be dumped as raw bytes, here mere pointer values.
void PrintTo(const OutputPathCase& c, std::ostream* os) { *os << c.name; }

class OutputPathTest : public testing::TestWithParam<OutputPathCase> {};

// A null expected path means the call must return kFail, and the buffer is then not looked at.
// Otherwise the whole string must match.
TEST_P(OutputPathTest, DerivesFolderPlusNameWithPcxExtension) {
  const OutputPathCase& c = GetParam();
  char output[kPathBufferSize];
  // The buffer starts full of 'x', so a result written without its terminating zero fails the
  // string comparison instead of passing on a zero that happened to be there.
  std::memset(output, 'x', sizeof output);
  const int result = BuildOutputPath(c.folder, c.source, output);
  if (c.expected == nullptr) {
    EXPECT_EQ(result, kFail);
  } else {
    ASSERT_EQ(result, kPass);
    EXPECT_STREQ(output, c.expected);
  }
}

// These are defined ahead of the cases because the cases keep their c_str() pointers; a temporary
// string would leave those dangling. 250 bytes plus the 7 of "/ab.pcx" make 257, which is within
// the limit of 259.
const std::string k250(250, 'f');
const std::string k250Fits = k250 + "/ab.pcx";

// The cases fix the rules: only the last dot of the file name starts an extension, dots in folder
// names do not count, and a separator is added even after a folder that ends in one. In ".hidden"
// the only dot comes first, so the whole name is treated as extension and ".pcx" is left.
INSTANTIATE_TEST_SUITE_P(
    Naming, OutputPathTest,
    testing::Values(
        OutputPathCase{"Plain", "/out", "/pics/title.bmp", "/out/title.pcx"},
        OutputPathCase{"LastDotOnly", "/out", "/pics/map.tar.png", "/out/map.tar.pcx"},
        OutputPathCase{"NoDot", "/out", "/pics/title", "/out/title.pcx"},
        OutputPathCase{"DotsInFolders", "/out.d", "/pic.s/title", "/out.d/title.pcx"},
        OutputPathCase{"FolderEndingInSeparator", "/", "/pics/title.bmp", "//title.pcx"},
        OutputPathCase{"BareNameStaysInFolder", "/out", "title.bmp", "/out/title.pcx"},
        OutputPathCase{"UpperCaseExtension", "/out", "/p/A.PNG", "/out/A.pcx"},
        OutputPathCase{"DotFile", "/out", "/p/.hidden", "/out/.pcx"},
        OutputPathCase{"LongFolderFits", k250.c_str(), "/p/ab.bmp", k250Fits.c_str()},
        // 250 + "/abcdefgh" is 259 bytes; ".pcx" takes it past the limit.
        OutputPathCase{"ExtensionLengthensPastLimit", k250.c_str(), "/p/abcdefgh", nullptr}),
    [](const testing::TestParamInfo<OutputPathCase>& info) { return info.param.name; });

TEST(OutputPath, LimitIs259Bytes) {
  // "/a.pcx" is 6 bytes, so the folder gets 253 and the result is exactly 259 long, not counting
  // the terminator.
  const std::string folder(259 - std::strlen("/a.pcx"), 'f');
  char output[kPathBufferSize];
  ASSERT_EQ(BuildOutputPath(folder.c_str(), "/src/a.bmp", output), kPass);
  EXPECT_EQ(std::strlen(output), 259u);
  // One more byte makes 260, the first length that must be refused.
  const std::string longer = folder + "g";
  EXPECT_EQ(BuildOutputPath(longer.c_str(), "/src/a.bmp", output), kFail);
}

// EXPECT_EQ on const char* compares addresses, not text. The start of the text comes back both
// when the character is absent and when it is the first one, so a caller has to look at the
// character pointed to before it can tell these apart. For an empty string the result points at
// the terminator.
TEST(FindLastChar, ReturnsStartWhenAbsentOrFirst) {
  const char* text = "a/b/c";
  EXPECT_EQ(FindLastChar(text, '/'), text + 3);
  EXPECT_EQ(FindLastChar(text, '.'), text);
  const char* leading = "/abc";
  EXPECT_EQ(FindLastChar(leading, '/'), leading);
  const char* empty = "";
  EXPECT_EQ(FindLastChar(empty, '/'), empty);
}

// Small valid files of each kind, with one byte patched per case.
Bytes ValidPcx(int planes) {
  if (planes == 1) return MakePcx8(2, 2, Bytes{1, 2, 3, 4}, DistinctPalette());
  // 2 x 2 pixels of three samples are 12 bytes. For a plane count other than 3 only the header
  // byte changes and the rows stay those of a three-plane file, so such a file suits tests of the
  // header, not of the decoded picture.
  Bytes pcx = MakePcx24(2, 2, Bytes(12, 7));
  pcx[kPcxPlanes] = static_cast<std::uint8_t>(planes);
  return pcx;
}

Bytes ValidBmp(int bits, bool core) {
  BmpLayout layout;
  layout.width = 2;
  layout.height = 2;
  layout.bits = bits;
  layout.core = core;
  // Four pixels take 4 indices at 8 bits and 12 RGB samples otherwise. The 32-bit layout is also
  // given three samples per pixel.
  layout.pixels = Bytes(bits == 8 ? 4 : 12, 5);
  layout.palette = DistinctPalette();
  return MakeBmp(layout);
}

// The parameter is a copy, so the caller's file is unchanged. The size should not exceed the
// file's: resize would then append zeros instead of cutting.
Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// The offset is not checked and must lie inside the file. Nothing else is adjusted to fit the new
// byte.
Bytes Patched(Bytes bytes, std::size_t offset, std::uint8_t value) {
  bytes[offset] = value;
  return bytes;
}

// A file image and the kind that ProbeSource must report for it, kSourceNone standing for a
// refusal.
struct ProbeCase {
  const char* name;
  Bytes bytes;
  int expected;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTest, AcceptsByContent) {
  // Both reader paths must give the same answer, and the position must be back at 0 after a
  // refusal as well as after a match, so that whoever reads next starts at the first byte.
  for (const ReaderPath path : {ReaderPath::kWhole, ReaderPath::kWindow}) {
    SourceReader reader = ReaderFromBytes(GetParam().bytes, path);
    SourceProbe probe;
    EXPECT_EQ(ProbeSource(reader, &probe), GetParam().expected) << ReaderPathName(path);
    EXPECT_EQ(SourceTell(reader), 0u);
  }
}

// Patch offsets into a BMP count from the end of its 14-byte file header: 14 + 14 is the bit count
// of the 40-byte info header, 14 + 10 that of the 12-byte core header, and 14 + 16 the compression
// field. The complete headers therefore end at 54 and 26 bytes, the shortest cuts still accepted.
// In a PNG, offset 24 is the bit depth: 8 bytes of signature, 8 of chunk length and type, 8 of
// width and height.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ProbeTest,
    testing::Values(
        ProbeCase{"Pcx1Plane", ValidPcx(1), kSourcePcx},
        ProbeCase{"Pcx3Planes", ValidPcx(3), kSourcePcx},
        ProbeCase{"Pcx4Planes", ValidPcx(4), kSourcePcx},
        ProbeCase{"Pcx2PlanesRefused", ValidPcx(2), kSourceNone},
        ProbeCase{"Pcx4Bits", Patched(ValidPcx(1), kPcxBitsPerPixel, 4), kSourcePcx},
        ProbeCase{"Pcx2BitsRefused", Patched(ValidPcx(1), kPcxBitsPerPixel, 2), kSourceNone},
        ProbeCase{"PcxUncompressedRefused", Patched(ValidPcx(1), kPcxEncoding, 0), kSourceNone},
        ProbeCase{"PcxShorterThanHeader", Truncated(ValidPcx(1), 100), kSourceNone},
        ProbeCase{"BmpInfo8", ValidBmp(8, false), kSourceBmp},
        ProbeCase{"BmpInfo24", ValidBmp(24, false), kSourceBmp},
        ProbeCase{"BmpInfo32", ValidBmp(32, false), kSourceBmp},
        ProbeCase{"BmpCore8", ValidBmp(8, true), kSourceBmp},
        ProbeCase{"BmpCore24", ValidBmp(24, true), kSourceBmp},
        ProbeCase{"BmpInfo16", Patched(ValidBmp(24, false), 14 + 14, 16), kSourceBmp},
        ProbeCase{"BmpCore16", Patched(ValidBmp(24, true), 14 + 10, 16), kSourceBmp},
        ProbeCase{"BmpRle8", Patched(ValidBmp(8, false), 14 + 16, 1), kSourceBmp},
        ProbeCase{"BmpJpegRefused", Patched(ValidBmp(24, false), 14 + 16, 4), kSourceNone},
        ProbeCase{"Bmp108HeaderRefused", Patched(ValidBmp(24, false), 14, 108), kSourceNone},
        // Cut inside the header record, or just after it.
        ProbeCase{"BmpInfoCutTo40", Truncated(ValidBmp(24, false), 40), kSourceNone},
        ProbeCase{"BmpInfoCutTo53", Truncated(ValidBmp(24, false), 53), kSourceNone},
        ProbeCase{"BmpInfoWholeHeaderOnly", Truncated(ValidBmp(24, false), 54), kSourceBmp},
        ProbeCase{"BmpCoreCutTo25", Truncated(ValidBmp(24, true), 25), kSourceNone},
        ProbeCase{"BmpCoreWholeHeaderOnly", Truncated(ValidBmp(24, true), 26), kSourceBmp},
        ProbeCase{"PngPalette8", MakeSmallPng(3, 8), kSourcePng},
        ProbeCase{"PngRgb16", MakeSmallPng(2, 16), kSourcePng},
        ProbeCase{"PngRgba8", MakeSmallPng(6, 8), kSourcePng},
        ProbeCase{"PngGray", MakeSmallPng(0, 8), kSourcePng},
        ProbeCase{"PngGrayAlpha", MakeSmallPng(4, 8), kSourcePng},
        ProbeCase{"PngPalette4", MakeSmallPng(3, 4), kSourcePng},
        ProbeCase{"PngDepth3Refused", Patched(MakeSmallPng(0, 8), 24, 3), kSourceNone},
        ProbeCase{"Gif", MakeSmallGif(), kSourceGif}, ProbeCase{"Tga", MakeSmallTga(), kSourceTga},
        ProbeCase{"TgaOfBadDepthIsNone", MakeSmallTga(8), kSourceNone},
        ProbeCase{"Jpeg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}, kSourceNone},
        ProbeCase{"Text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, kSourceNone},
        ProbeCase{"Empty", Bytes{}, kSourceNone}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

// A working palette as loaded from an ACT file: index i holds `colours[i]`.
Palette WorkingFrom(std::initializer_list<std::array<std::uint8_t, 3>> colours) {
  // Value initialisation makes each entry that is not listed black, so a black source pixel can
  // match such an entry. At most 256 colours may be passed, as the loop does not check the bound.
  Palette p{};
  std::size_t i = 0;
  for (const auto& c : colours) {
    p[3 * i] = c[0];
    p[3 * i + 1] = c[1];
    p[3 * i + 2] = c[2];
    ++i;
  }
  return p;
}

// What a test compares of a written file. The defaults describe an empty picture.
struct ReadPcx {
  int width = 0;
  int height = 0;
  Bytes pixels;
  Palette palette{};
};

ReadPcx ReadOutput(const std::string& path) {
  ReadPcx out;
  SourceReader f = ReaderFromBytes(ReadFileBytes(path));
  PcxHeader header;
  // An unreadable header gives a 0 x 0 picture without pixels, which makes the caller's
  // comparisons fail instead of decoding from a bad header.
  if (ReadPcxHeader(header, f) != 1) return out;
  out.width = PcxWidth(header);
  out.height = PcxHeight(header);
  out.pixels = DecodePcx8(header, f);
  ReadPcxPalette(out.palette, f);
  return out;
}

// GoogleTest builds a new fixture for each test, so every test has its own temporary folder and
// palette. Sources go into that folder itself and results into its "out" subfolder, which keeps a
// converted "d.pcx" from replacing the source "d.pcx".
class ConvertSourceTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_.File(name);
    WriteFileBytes(path, bytes);
    return path;
  }
  std::string OutFolder() {
    // create_directories accepts a folder that already exists, so this may be called more than
    // once in a test.
    fs::create_directories(dir_.path() / "out");
    return (dir_.path() / "out").string();
  }
  ScopedTempDir dir_;
  // Red at 1, green at 2, red again at 3: the lower index wins.
  Palette working_ = WorkingFrom({{9, 9, 9}, {255, 0, 0}, {0, 255, 0}, {255, 0, 0}});
};

TEST_F(ConvertSourceTest, MatchesRgbPixelsAndWritesThePaletteTrailer) {
  // red, green, blue (absent), red
  const std::string src =
      Write("pic.bmp", MakeBmp({.width = 2,
                                .height = 2,
                                .bits = 24,
                                .pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0}}));
  ConvertOutcome outcome;
  ASSERT_EQ(ConvertSource(src.c_str(), OutFolder().c_str(), 0, working_, &outcome), kConverted);
  EXPECT_EQ(std::string(outcome.output_path), (dir_.path() / "out" / "pic.pcx").string());
  EXPECT_EQ(outcome.width, 2);
  EXPECT_EQ(outcome.height, 2);
  const ReadPcx out = ReadOutput(outcome.output_path);
  // Both reds take index 1 although entry 3 holds the same colour, and blue, which has no entry,
  // becomes 0.
  EXPECT_EQ(out.pixels, (Bytes{1, 2, 0, 1}));
  EXPECT_EQ(out.palette, working_);
  // 128-byte header, rows 0x01 0x02 / 0x00 0x01, marker, palette.
  const Bytes file = ReadFileBytes(outcome.output_path);
  // The four indices are below 0xC0 and no two neighbours in a row are equal, so each takes one
  // literal byte. The trailer is the marker byte 12 and 768 palette bytes.
  ASSERT_EQ(file.size(), 128u + 4u + 769u);
  EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 133), (Bytes{1, 2, 0, 1, 12}));
}

TEST_F(ConvertSourceTest, CropKeepsOnlyTheMatchedContent) {
  // Pixels without a palette match become index 0, and that is what the crop treats as empty
  // border.
  Bytes rgb(5 * 4 * 3, 7);  // (7, 7, 7): not in the palette
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g) {
    rgb[static_cast<std::size_t>((y * 5 + x) * 3)] = r;
    rgb[static_cast<std::size_t>((y * 5 + x) * 3 + 1)] = g;
    // The blue sample must be cleared too: with the filler value 7 left in it, neither (255, 0, 7)
    // nor (0, 255, 7) would match an entry of the palette.
    rgb[static_cast<std::size_t>((y * 5 + x) * 3 + 2)] = 0;
  };
  put(1, 1, 255, 0);
  put(3, 2, 0, 255);
  const std::string src = Write("c.png", MakePng({.width = 5, .height = 4, .samples = rgb}));
  ConvertOutcome outcome;
  ASSERT_EQ(ConvertSource(src.c_str(), OutFolder().c_str(), 1, working_, &outcome), kConverted);
  // The matches lie at (1, 1) and (3, 2), so columns 1 to 3 and rows 1 to 2 remain: 3 x 2. The
  // rows are 1 0 0 and 0 0 2, and unmatched pixels inside the box stay 0.
  EXPECT_EQ(outcome.width, 3);
  EXPECT_EQ(outcome.height, 2);
  EXPECT_EQ(ReadOutput(outcome.output_path).pixels, (Bytes{1, 0, 0, 0, 0, 2}));
}

TEST_F(ConvertSourceTest, OnePlanePcxPaletteFallsBackToTheEndThenToGrey) {
  // Indices 1 and 2 into the source's own palette.
  Palette own{};
  own[3] = 255;          // 1: red
  own[2 * 3 + 1] = 255;  // 2: green
  const Bytes normal = MakePcx8(2, 1, Bytes{1, 2}, own);
  // The trailer is 769 bytes, so this is the offset just past the encoded rows, where its marker
  // stands in the normal file.
  const std::size_t rows_end = normal.size() - 769;

  // Garbage between the rows and the trailer: the trailer is found at the end.
  Bytes gap(normal.begin(), normal.begin() + static_cast<std::ptrdiff_t>(rows_end));
  // With these two bytes in between, the marker no longer follows the rows directly; it still
  // stands 769 bytes before the end.
  gap.insert(gap.end(), {0x55, 0x66});
  gap.insert(gap.end(), normal.begin() + static_cast<std::ptrdiff_t>(rows_end), normal.end());
  // No trailer at all: the grey ramp, index i standing for (i, i, i).
  Bytes none(normal.begin(), normal.begin() + static_cast<std::ptrdiff_t>(rows_end));

  const std::string folder = OutFolder();
  ConvertOutcome a, b;
  ASSERT_EQ(ConvertSource(Write("gap.pcx", gap).c_str(), folder.c_str(), 0, working_, &a),
            kConverted);
  // Had the grey ramp been used here, (1, 1, 1) and (2, 2, 2) would have found no entry in
  // working_ and both pixels would be 0.
  EXPECT_EQ(ReadOutput(a.output_path).pixels, (Bytes{1, 2}));
  // The palette swaps the two greys on purpose. Source index 1 stands for (1, 1, 1), found at 2,
  // and index 2 for (2, 2, 2), found at 1; indices copied without matching would come out as 1, 2.
  ASSERT_EQ(ConvertSource(Write("none.pcx", none).c_str(), folder.c_str(), 0,
                          WorkingFrom({{0, 0, 0}, {2, 2, 2}, {1, 1, 1}}), &b),
            kConverted);
  EXPECT_EQ(ReadOutput(b.output_path).pixels, (Bytes{2, 1}));
}

TEST_F(ConvertSourceTest, EquivalentSourcesGiveIdenticalOutputs) {
  // Red, green, (1, 1, 1) in the first row and green, red, red in the second. The set covers a
  // repeated neighbour and a colour with no palette entry.
  const Bytes rgb = {255, 0, 0, 0, 255, 0, 1, 1, 1, 0, 255, 0, 255, 0, 0, 255, 0, 0};
  const std::string folder = OutFolder();
  auto convert = [&](const std::string& name, const Bytes& bytes) {
    ConvertOutcome outcome;
    // EXPECT is needed here, since the ASSERT macros return without a value and cannot be used in
    // a lambda that returns Bytes.
    EXPECT_EQ(ConvertSource(Write(name, bytes).c_str(), folder.c_str(), 0, working_, &outcome),
              kConverted)
        << name;
    return ReadFileBytes(outcome.output_path);
  };
  // The bottom-up 24-bit BMP is the reference. The others hold the same picture with another row
  // order, pixel size or format, and their complete output files, header and trailer included,
  // must equal it byte for byte.
  const Bytes bottom_up = convert("a.bmp", MakeBmp({.width = 3, .height = 2, .pixels = rgb}));
  EXPECT_EQ(convert("b.bmp", MakeBmp({.width = 3, .height = 2, .top_down = true, .pixels = rgb})),
            bottom_up);
  EXPECT_EQ(convert("c.bmp", MakeBmp({.width = 3, .height = 2, .bits = 32, .pixels = rgb})),
            bottom_up);
  EXPECT_EQ(convert("d.pcx", MakePcx24(3, 2, rgb)), bottom_up);
  EXPECT_EQ(convert("e.png", MakePng({.width = 3, .height = 2, .samples = rgb})), bottom_up);
}

// Two neighbouring pixels that differ in blue only, (10, 20, 30) and
// (10, 20, 40), the ACT file's first and second entries: the rows are a run of
// one of index 255 and one of index 254, from every kind of source.
TEST_F(ConvertSourceTest, NeighboursDifferingInBlueKeepTheirOwnIndices) {
  Palette act = DistinctPalette();
  act[0] = 10, act[1] = 20, act[2] = 30;
  act[3] = 10, act[4] = 20, act[5] = 40;
  Palette working{};
  // The working palette is the ACT table in reverse: index i comes from entry 255 - i. Entry 0,
  // (10, 20, 30), lands at 255 and entry 1, (10, 20, 40), at 254.
  for (int i = 0; i < 256; ++i) std::copy_n(&act[3 * (255 - i)], 3, &working[3 * i]);
  const Bytes rgb = {10, 20, 30, 10, 20, 40};
  Palette own{};
  // The indexed sources keep the two colours at 1 and 2, far from 255 and 254, so an index passed
  // through unmatched would show.
  std::copy_n(rgb.begin(), 6, own.begin() + 3);  // source indices 1 and 2
  const Bytes indices = {1, 2};
  BmpLayout indexed_bmp{.width = 2, .height = 1, .bits = 8, .pixels = indices, .palette = own};
  PngLayout indexed_png{
      .width = 2, .height = 1, .color_type = 3, .samples = indices, .palette = own};
  // The same two pixels as direct colour and as palette indices, in each container. An unnamed
  // struct is enough because the array is used only in this test.
  const struct {
    const char* name;
    Bytes file;
  } sources[] = {
      {"pcx 3 planes", MakePcx24(2, 1, rgb)},
      {"bmp 24 bits", MakeBmp({.width = 2, .height = 1, .pixels = rgb})},
      {"bmp 32 bits", MakeBmp({.width = 2, .height = 1, .bits = 32, .pixels = rgb})},
      {"png rgb", MakePng({.width = 2, .height = 1, .samples = rgb})},
      {"png rgba", MakePng({.width = 2,
                            .height = 1,
                            .color_type = 6,
                            .samples = {10, 20, 30, 255, 10, 20, 40, 255}})},
      {"pcx 1 plane", MakePcx8(2, 1, indices, own)},
      {"bmp 8 bits", MakeBmp(indexed_bmp)},
      {"png palette", MakePng(indexed_png)},
  };
  const std::string folder = OutFolder();
  // Each round overwrites the same source and output. The extension "src" names no format, so the
  // kind has to be recognised from the content.
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    ConvertOutcome outcome;
    ASSERT_EQ(
        ConvertSource(Write("n.src", source.file).c_str(), folder.c_str(), 0, working, &outcome),
        kConverted);
    const Bytes out = ReadFileBytes(outcome.output_path);
    // This stops the test before the iterators below could run past the end of a short file.
    ASSERT_GE(out.size(), kPcxHeaderBytes + 4);
    // In PCX a byte with its two top bits set is a run count, so a value of 0xC0 or more cannot
    // stand alone. Each index becomes a run of one: 0xC1 then 0xFF, 0xC1 then 0xFE.
    EXPECT_EQ(Bytes(out.begin() + kPcxHeaderBytes, out.begin() + kPcxHeaderBytes + 4),
              (Bytes{0xC1, 0xFF, 0xC1, 0xFE}));
  }
}

TEST_F(ConvertSourceTest, PcxConvertedIntoItsOwnFolderReplacesTheSource) {
  Palette own{};
  own[3] = 255;
  const std::string src = Write("self.pcx", MakePcx8(2, 1, Bytes{1, 1}, own));
  ConvertOutcome outcome;
  // The output folder is the source's own, so the output path equals the source path and the
  // picture must have been read before the new file takes its place.
  ASSERT_EQ(ConvertSource(src.c_str(), dir_.path().string().c_str(), 0, working_, &outcome),
            kConverted);
  EXPECT_EQ(std::string(outcome.output_path), src);
  EXPECT_EQ(ReadOutput(src).pixels, (Bytes{1, 1}));
  // The pixels are 1, 1 before and after, so it is the palette that shows the file was replaced:
  // it now holds working_ instead of the source's own.
  EXPECT_EQ(ReadOutput(src).palette, working_);
}

TEST_F(ConvertSourceTest, RefusalsWriteNothing) {
  Bytes empty_width = MakePcx8(2, 1, Bytes{1, 1}, DistinctPalette());
  // The width is xmax - xmin + 1, here 9 - 10 + 1 = 0.
  StoreLe16(&empty_width[kPcxXMin], 10);
  StoreLe16(&empty_width[kPcxXMax], 9);
  // Each refusal has its own result code. The BMPs patched to 16 bits, or to RLE compression, and
  // then cut to 40 bytes must be reported as too short, while the uncut BMP with the JPEG
  // compression value is reported as not supported. The sources are written while the array is
  // being built, outside the output folder.
  struct Case {
    const char* name;
    std::string path;
    int expected;
  } cases[] = {
      {"missing", dir_.File("missing.png"), kCannotOpen},
      {"text", Write("notes.txt", Bytes{'h', 'i'}), kNotSupported},
      {"folder", dir_.path().string(), kNotRegularFile},
      {"zero width", Write("zero.pcx", empty_width), kUnsupportedSize},
      {"wide bmp", Write("wide.bmp", Patched(ValidBmp(24, false), 14 + 6, 1)),  // 65538 wide
       kUnsupportedSize},
      // Shorter than the header record: never a picture of zeros.
      {"info bmp cut to 40", Write("cut40.bmp", Truncated(ValidBmp(24, false), 40)),
       kShorterThanHeader},
      {"core bmp cut to 25", Write("cut25.bmp", Truncated(ValidBmp(24, true), 25)),
       kShorterThanHeader},
      {"bmp file header cut", Write("cut10.bmp", Truncated(ValidBmp(24, false), 10)),
       kShorterThanHeader},
      {"pcx cut to 100", Write("cut100.pcx", Truncated(ValidPcx(1), 100)), kShorterThanHeader},
      {"pcx cut before its planes", Write("cut40.pcx", Truncated(ValidPcx(1), 40)),
       kShorterThanHeader},
      {"16-bit bmp cut to 40",
       Write("cut16.bmp", Truncated(Patched(ValidBmp(24, false), 28, 16), 40)), kShorterThanHeader},
      {"rle bmp cut to 40", Write("cutrle.bmp", Truncated(Patched(ValidBmp(8, false), 30, 1), 40)),
       kShorterThanHeader},
      {"jpeg bmp", Write("jpeg.bmp", Patched(ValidBmp(24, false), 30, 4)), kNotSupported},
  };
  const std::string folder = OutFolder();
  for (const Case& c : cases) {
    ConvertOutcome outcome;
    EXPECT_EQ(ConvertSource(c.path.c_str(), folder.c_str(), 0, working_, &outcome), c.expected)
        << c.name;
  }
  // Checked once after all cases, so it covers finished outputs and temporary files left by any of
  // them.
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ConvertSourceTest, FailedWriteLeavesNoTemporaryAndKeepsWhatWasThere) {
  const std::string folder = OutFolder();
  // The target name is taken by a folder: the rename cannot replace it.
  fs::create_directory(fs::path(folder) / "pic.pcx");
  const std::string src = Write("pic.bmp", ValidBmp(24, false));
  ConvertOutcome outcome;
  EXPECT_EQ(ConvertSource(src.c_str(), folder.c_str(), 0, working_, &outcome), kWriteFailed);
  EXPECT_TRUE(fs::is_directory(fs::path(folder) / "pic.pcx"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  // The one entry is the blocking folder itself; a temporary file left behind by the failed rename
  // would make it two.
  EXPECT_EQ(entries, 1u);
  // An output folder that does not exist.
  EXPECT_EQ(ConvertSource(src.c_str(), dir_.File("gone").c_str(), 0, working_, &outcome),
            kWriteFailed);
}

}  // namespace
