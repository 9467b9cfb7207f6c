// Palette files recognised by content, and the palettes of indexed pictures.
#include "convert/palette_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/job.h"
#include "convert/palette.h"
#include "formats/diagnostics.h"
#include "testing/cli_helpers.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace {

// Holds what one reader call left behind, so the tests can check result, palette, info and error
// together. ReadFile and ReadImage fill it from bytes in memory; accepted input is compared with a
// full expected palette, refused input with Untouched().
struct Read {
  int result = kFail;
  Palette palette{};
  PaletteFileInfo info;
  std::string error;
};

Read ReadFile(const Bytes& bytes) {
  Read r;
  // The fill also serves accepted files: an entry the reader forgot to write would stay 0xAB and
  // fail the comparison with the expected palette.
  r.palette.fill(0xAB);  // a refusal must leave this as it was
  UniqueFile f = StreamFromBytes(bytes);
  r.result = ReadPaletteFile(f.get(), r.palette, &r.info, &r.error);
  return r;
}

Read ReadImage(const Bytes& bytes) {
  Read r;
  r.palette.fill(0xAB);
  UniqueFile f = StreamFromBytes(bytes);
  // The diagnostic stream outlives this call, so it is put back to stdout below before returning.
  // Keep early returns and ASSERT macros out from between the two calls, or later tests would run
  // with diagnostics still off.
  SetDiagnosticStream(nullptr);  // the probe prints PNG headers
  r.result = ReadImagePalette(f.get(), r.palette, &r.info, &r.error);
  SetDiagnosticStream(stdout);
  return r;
}

// Must use the same fill value as ReadFile and ReadImage; changing one without the others makes
// the refusal tests fail.
Palette Untouched() {
  Palette p;
  p.fill(0xAB);
  return p;
}

TEST(PaletteFileTest, ActFilesLoadReversedAsTheWindowLoadsThem) {
  const Palette file = DistinctPalette();
  // The expected order comes from ReadActPalette itself, so this test ties the two ACT loaders
  // together rather than spelling out the reversal.
  Palette reversed{};
  {
    UniqueFile f = StreamFromBytes(Bytes(file.begin(), file.end()));
    ReadActPalette(reversed, f.get());
  }
  const Read plain = ReadFile(Bytes(file.begin(), file.end()));
  ASSERT_EQ(plain.result, kPass) << plain.error;
  EXPECT_EQ(plain.palette, reversed);
  EXPECT_EQ(plain.info.kind, kPaletteFileAct);

  // The 772-byte form is the 768 colour bytes followed by a colour count at byte 768 and a
  // transparent index at byte 770. Here they are 16 and 3, and the count is reported without
  // shortening the palette.
  const Read counted = ReadFile(Act772(16, 3));
  ASSERT_EQ(counted.result, kPass) << counted.error;
  EXPECT_EQ(counted.palette, reversed);  // all 768 bytes, whatever the count says
  EXPECT_EQ(counted.info.kind, kPaletteFileActCounted);
  EXPECT_EQ(counted.info.colours, 16);
  EXPECT_EQ(counted.info.transparent, 3);
  // 0xFFFF in the file stands for no transparent colour and comes back as -1, which cannot be
  // confused with an index from 0 to 255.
  EXPECT_EQ(ReadFile(Act772(256, 0xFFFF)).info.transparent, -1);
}

// Unlike ACT files, text palettes put their first colour at index 0. The first case also shows
// that header fields, comments, blank lines and colour names do not count: its eight lines give 3
// colours.
TEST(PaletteFileTest, TextPalettesKeepTheirOrderAndFillWithIndexZero) {
  struct Case {
    const char* name;
    std::string text;
    int kind;
    std::vector<Rgb> entries;
  };
  const Case cases[] = {
      {"gimp",
       "GIMP Palette\nName: Game\nColumns: 4\n#\n255   0   0\tRed\n  0 255 0 Green\n\n1 2 3\n",
       kPaletteFileGimp,
       {{255, 0, 0}, {0, 255, 0}, {1, 2, 3}}},
      {"gimp with CRLF and a UTF-8 mark",
       "\xEF\xBB\xBFGIMP Palette\r\n10 20 30\r\n40 50 60\r\n",
       kPaletteFileGimp,
       {{10, 20, 30}, {40, 50, 60}}},
      {"jasc",
       "JASC-PAL\r\n0100\r\n3\r\n9 8 7\r\n6 5 4\r\n3 2 1\r\n",
       kPaletteFileJasc,
       {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}}},
      {"jasc without the last line end",
       "JASC-PAL\n0100\n2\n0 0 0\n255 255 255",
       kPaletteFileJasc,
       {{0, 0, 0}, {255, 255, 255}}},
  };
  for (const Case& c : cases) {
    const Read r = ReadFile(Text(c.text));
    // Stops at the first refused case, since the checks below mean nothing without a loaded
    // palette.
    ASSERT_EQ(r.result, kPass) << c.name << ": " << r.error;
    EXPECT_EQ(r.info.kind, c.kind) << c.name;
    EXPECT_EQ(r.info.colours, static_cast<int>(c.entries.size())) << c.name;
    // Compares all 768 bytes, so the entries past the listed colours are checked as well.
    EXPECT_EQ(r.palette, Ordered(c.entries)) << c.name;
  }

  // The largest palette accepted, 256 colours. Entry i is (i, 255 - i, 7), for example (10, 245,
  // 7) at index 10, so no two entries are equal and a shifted or reversed order would show.
  std::string full = "GIMP Palette\n";
  std::vector<Rgb> entries;
  for (int i = 0; i < 256; ++i) {
    full += std::to_string(i) + " " + std::to_string(255 - i) + " 7\n";
    entries.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7});
  }
  EXPECT_EQ(ReadFile(Text(full)).palette, Ordered(entries));
}

TEST(PaletteFileTest, MalformedFilesNameTheLineOrByteAndChangeNothing) {
  std::string gimp257 = "GIMP Palette\n";
  for (int i = 0; i < 257; ++i) gimp257 += "1 2 3\n";
  struct Case {
    const char* name;
    Bytes bytes;
    // Part of the message only: the check searches for it, so the reader may add text before or
    // after.
    const char* error;
  };
  const Case cases[] = {
      {"767 bytes", Bytes(767, 1), "767 bytes: not a palette"},
      {"769 bytes", Bytes(769, 1), "769 bytes: not a palette"},
      {"772, count above 256", Act772(257, 0xFFFF), "byte 768: colour count 257 is above 256"},
      {"772, transparent 256", Act772(16, 256), "byte 770: transparent index 256"},
      {"gimp, value above 255", Text("GIMP Palette\n1 2 3\n1 256 3\n"),
       "line 3: green value 256 is above 255"},
      {"gimp, two values", Text("GIMP Palette\n# x\n1 2\n"),
       "line 3: expected a blue value, found the end of the line"},
      {"gimp, a word", Text("GIMP Palette\nName: x\nred 0 0\n"),
       "line 3: 'red' is not a red value (0 to 255)"},
      {"gimp, negative", Text("GIMP Palette\n-1 0 0\n"), "line 2: '-1' is not a red value"},
      {"gimp, no colours", Text("GIMP Palette\nName: empty\n"), "no colours"},
      {"gimp, 257 colours", Text(gimp257), "line 258: more than 256 colours"},
      {"jasc, bad version", Text("JASC-PAL\n0200\n1\n0 0 0\n"),
       "line 2: expected the version 0100"},
      {"jasc, count 0", Text("JASC-PAL\n0100\n0\n"), "line 3: expected the number of colours"},
      {"jasc, count 257", Text("JASC-PAL\n0100\n257\n"), "line 3: expected the number of colours"},
      {"jasc, too few", Text("JASC-PAL\n0100\n3\n1 1 1\n2 2 2\n"),
       "line 6: the file ends after 2 of the 3 colours announced on line 3"},
      {"jasc, too many", Text("JASC-PAL\n0100\n1\n1 1 1\n2 2 2\n"),
       "line 5: more colours than the 1 announced on line 3"},
      {"jasc, a fourth value", Text("JASC-PAL\n0100\n1\n1 1 1 1\n"),
       "line 4: unexpected '1' after the three values"},
  };
  for (const Case& c : cases) {
    const Read r = ReadFile(c.bytes);
    EXPECT_EQ(r.result, kFail) << c.name;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
    EXPECT_EQ(r.palette, Untouched()) << c.name;
  }
}

TEST(ImagePaletteTest, IndexedPicturesGiveTheirPaletteInOrder) {
  const Palette own = DistinctPalette();
  // Prefixes of the same palette, for pictures that declare 3, 5 or 256 colours. The entries are
  // distinct, so a wrong start or order cannot pass unnoticed.
  std::vector<Rgb> first3;
  std::vector<Rgb> first5;
  std::vector<Rgb> all;
  for (int i = 0; i < 256; ++i) {
    const Rgb c{own[3 * i], own[3 * i + 1], own[3 * i + 2]};
    if (i < 3) first3.push_back(c);
    if (i < 5) first5.push_back(c);
    all.push_back(c);
  }
  struct Case {
    const char* name;
    Bytes bytes;
    int image_kind;
    std::vector<Rgb> entries;
  };
  const Case cases[] = {
      {"pcx", MakePcx8(2, 2, Bytes{0, 1, 2, 3}, own), kSourcePcx, all},
      {"bmp of 3 colours",
       MakeBmp(
           {.width = 2, .height = 1, .bits = 8, .pixels = {0, 1}, .palette = own, .clr_used = 3}),
       kSourceBmp, first3},
      {"bmp of 256 colours",
       MakeBmp({.width = 2, .height = 1, .bits = 8, .pixels = {0, 1}, .palette = own}), kSourceBmp,
       all},
      {"bmp, core header",
       MakeBmp(
           {.width = 2, .height = 1, .bits = 8, .core = true, .pixels = {0, 1}, .palette = own}),
       kSourceBmp, all},
      {"png of 5 colours",
       MakePng({.width = 2,
                .height = 1,
                .color_type = 3,
                .samples = {0, 4},
                .palette = own,
                .palette_entries = 5}),
       kSourcePng, first5},
  };
  // Copied into a vector so that pictures whose layouts are built field by field can join the same
  // checks.
  std::vector<Case> more(std::begin(cases), std::end(cases));
  // The kinds beyond PCX, BMP and PNG at 8 bits.
  BmpFileLayout v5;
  v5.header_bytes = 124;
  v5.width = 2;
  v5.height = 1;
  v5.palette = own;
  v5.palette_entries = 5;
  v5.clr_used = 5;
  // One row of two 8-bit pixels, padded to the four bytes a BMP row must be a multiple of. Index 4
  // is the last of the five entries.
  v5.data = {0, 4, 0, 0};
  more.push_back({"bmp, V5 header", MakeBmpFile(v5), kSourceBmp, first5});
  // Starts as a copy of v5, so each field that differs must be set again. The data still fits: at
  // 4 bits both pixels lie in the first byte, and the row is four bytes long as before.
  BmpFileLayout four = v5;
  four.header_bytes = 40;
  four.bits = 4;
  four.clr_used = 3;
  four.palette_entries = 3;
  more.push_back({"bmp of 4 bits, 3 colours", MakeBmpFile(four), kSourceBmp, first3});
  GifLayout gif;
  // Four entries of three bytes; a GIF colour table holds a power of two entries, so three would
  // not do here.
  gif.global_table = Bytes(own.begin(), own.begin() + 3 * 4);
  GifImage image;
  image.width = 1;
  image.height = 1;
  image.indices = {2};
  image.code_size = 2;
  gif.images = {image};
  std::vector<Rgb> first4(all.begin(), all.begin() + 4);
  more.push_back({"gif of 4 colours", MakeGif(gif), kSourceGif, first4});
  TgaLayout tga;
  tga.width = 1;
  tga.height = 1;
  // Type 1 is an uncompressed colour-mapped picture, and it needs map_type 1 to say that a map is
  // present.
  tga.image_type = 1;
  tga.pixel_bits = 8;
  tga.map_type = 1;
  // Map entries are blue, green, red.
  tga.map = {own[2], own[1], own[0], own[5], own[4], own[3], own[8], own[7], own[6]};
  tga.pixels = {1};
  more.push_back({"tga of 3 colours", MakeTga(tga), kSourceTga, first3});
  for (const Case& c : more) {
    const Read r = ReadImage(c.bytes);
    ASSERT_EQ(r.result, kPass) << c.name << ": " << r.error;
    EXPECT_EQ(r.info.image_kind, c.image_kind) << c.name;
    EXPECT_EQ(r.info.colours, static_cast<int>(c.entries.size())) << c.name;
    EXPECT_EQ(r.palette, Ordered(c.entries)) << c.name;
  }
}

Bytes Patched16BitBmp() {
  Bytes bmp = MakeBmp({.width = 2, .height = 1, .pixels = {1, 2, 3, 4, 5, 6}});
  // Byte 28 is the low byte of the bits per pixel: 14 bytes of file header, then offset 14 in the
  // info header. Only the declared depth changes; the pixel data stays as built for 24 bits.
  bmp[28] = 16;
  return bmp;
}

TEST(ImagePaletteTest, PicturesWithoutAPaletteAreRefused) {
  const Palette own = DistinctPalette();
  Bytes no_trailer = MakePcx8(2, 2, Bytes{0, 1, 2, 3}, own);
  // The PCX palette trailer is one marker byte and 768 colour bytes, so this removes exactly the
  // trailer and leaves the pixel data whole.
  no_trailer.resize(no_trailer.size() - 769);
  Bytes cut_bmp = MakeBmp({.width = 2, .height = 1, .bits = 8, .pixels = {0, 1}, .palette = own});
  // The headers take 14 + 40 = 54 bytes and each palette entry four, so the file ends after 100 of
  // 256 entries, at 54 + 400 = byte 454, the offset the error must name.
  cut_bmp.resize(54 + 4 * 100);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  };
  // The text case is a well-formed GIMP palette: ReadPaletteFile takes such a file, but
  // ReadImagePalette must refuse it as not being a picture. The JPEG is just its opening bytes,
  // enough to be named by kind.
  const Case cases[] = {
      {"rgb pcx", MakePcx24(2, 1, Bytes(6, 9)), "a PCX of 3 planes"},
      {"pcx without trailer", no_trailer, "no 256-colour palette"},
      {"24-bit bmp", MakeBmp({.width = 1, .height = 1, .pixels = {1, 2, 3}}), "a 24-bit BMP"},
      {"bmp cut in its palette", cut_bmp, "byte 454: the file ends inside its palette of 256"},
      {"rgb png", MakeSmallPng(2, 8), "a PNG of colour type 2"},
      {"text", Text("GIMP Palette\n1 2 3\n"), "not a picture of a kind this program reads"},
      {"jpeg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}, "a JPEG image"},
      {"truecolour tga", MakeSmallTga(), "a truecolour or grey TGA holds no palette"},
      {"16-bit bmp", Patched16BitBmp(), "a 16-bit BMP holds red, green and blue"},
  };
  for (const Case& c : cases) {
    const Read r = ReadImage(c.bytes);
    EXPECT_EQ(r.result, kFail) << c.name;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
    EXPECT_EQ(r.palette, Untouched()) << c.name;
  }
}

}  // namespace
