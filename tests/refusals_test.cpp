// Every refusal says what was found: the dispatcher's result, its reason and
// the kind's name, for a table of files, read whole and through a window.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "convert/job.h"
#include "convert/source_kinds.h"
#include "formats/bytes.h"
#include "formats/diagnostics.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace {

// One row: a file's bytes and what DecodeSource must report for them. An empty reason or kind is
// checked too, so unexpected text there fails.
struct RefusalCase {
  std::string name;
  Bytes bytes;
  int result;
  std::string reason;  // "" where the result's own words are all there is
  std::string kind;    // the kind's short name; "" for none
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Changes its own copy, so the caller's bytes stay as they were. The index is unchecked and must
// lie inside the file; no checksum is made again.
Bytes Patched(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

Bytes SmallBmp24() { return MakeBmp({.width = 2, .height = 2, .pixels = Bytes(12, 7)}); }

// A 124-byte header named, and the file ending 60 bytes in.
Bytes BmpCutInItsV5Header() {
  // The 70 bytes are 54 of headers and two rows of 6 padded to 8. The first 60 would hold a
  // 40-byte info header, but size 124 at offset 14 puts its end at 14 + 124 = 138.
  Bytes bmp = SmallBmp24();
  bmp.resize(60);
  bmp[14] = 124;
  return bmp;
}

// The first IDAT's CRC no longer holds.
Bytes PngWithBadCrc() {
  Bytes png = MakeSmallPng(2, 8);
  std::size_t at = 8;
  // Each chunk is length (4), type (4), data and CRC (4), so the next one starts 12 + length
  // further on. Only an IDAT ends the walk, so the picture must have one.
  while (std::string(png.begin() + static_cast<long>(at) + 4,
                     png.begin() + static_cast<long>(at) + 8) != "IDAT") {
    at += 12 + LoadBe32(&png[at]);
  }
  png[at + 8 + LoadBe32(&png[at])] ^= 1;
  return png;
}

Bytes GifOfCodeSize9() {
  Bytes gif = MakeSmallGif();
  gif[gif.size() - 6] = 9;  // the code size before the last sub-block (of 2 bytes) and ';'
  return gif;
}

// Image type 32 (compressed with Huffman codes) of 8 bits, with the footer.
Bytes FootedTgaOfType32() {
  TgaLayout layout;
  layout.width = 1;
  layout.height = 1;
  layout.pixels = {1, 2, 3};
  // The footer is what gets the file named as TGA: type 32 without it is expected to give no kind
  // and no reason.
  layout.footer = true;
  Bytes file = MakeTga(layout);
  file[2] = 32;
  return file;
}

// Of the 22 bytes, 18 are the header. The 4 left are one run-length packet, at most 128 pixels,
// against 60000 x 60000 = 3,600,000,000.
Bytes HugeTga() {
  TgaLayout layout;
  layout.width = 60000;
  layout.height = 60000;
  layout.image_type = 10;
  layout.pixels = {1, 2, 3};
  return MakeTga(layout);
}

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, SayWhatWasFound) {
  const RefusalCase& c = GetParam();
  // This setting outlasts the loop, so the last line sets stdout. The checks are EXPECT, not
  // ASSERT, because an early return would skip that line.
  SetDiagnosticStream(nullptr);
  for (const ReaderPath path : {ReaderPath::kWhole, ReaderPath::kWindow}) {
    SourceReader reader = ReaderFromBytes(c.bytes, path);
    DecodedSource d;
    DecodeSource(reader, DecodeWish{}, &d);
    EXPECT_EQ(d.result, c.result) << ReaderPathName(path);
    EXPECT_EQ(d.reason, c.reason) << ReaderPathName(path);
    // A null name means no kind; it becomes "" because a std::string must not be compared with a
    // null pointer.
    EXPECT_EQ(d.kind_name != nullptr ? d.kind_name : "", c.kind) << ReaderPathName(path);
    EXPECT_TRUE(d.pixels.empty());
  }
  SetDiagnosticStream(stdout);
}

// The patched offsets are fields of each format's header: 30 is the BMP compression, 24 the PNG
// bit depth, 2 and 3 the PCX encoding and bits per pixel. Patching a PNG's depth leaves its IHDR
// CRC stale, yet the depth must be the reason given.
const RefusalCase kRefusals[] = {
    {"Jpeg",
     {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0},
     kNotSupported,
     "a JPEG image: not read (lossy: its colours cannot match a palette exactly)",
     "jpeg"},
    {"Webp",
     {'R', 'I', 'F', 'F', 8, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '},
     kNotSupported,
     "a WebP image: not read",
     "webp"},
    {"Qoi",
     {'q', 'o', 'i', 'f', 0, 0, 0, 1, 0, 0, 0, 1, 3, 0},
     kNotSupported,
     "a QOI image: not read",
     "qoi"},
    {"Text", {'h', 'e', 'l', 'l', 'o', '\n'}, kNotSupported, "", ""},
    {"BmpJpeg", Patched(SmallBmp24(), 30, 4), kNotSupported,
     "BMP compression 4 (JPEG) is not supported", "bmp"},
    {"BmpCutInItsV5Header", BmpCutInItsV5Header(), kShorterThanHeader, "", "bmp"},
    {"PngDepth3", Patched(MakeSmallPng(0, 8), 24, 3), kNotSupported,
     "PNG: bit depth 3 is not valid", "png"},
    {"PngPalette16", Patched(MakeSmallPng(3, 8), 24, 16), kNotSupported,
     "PNG: bit depth 16 is not valid for colour type 3", "png"},
    {"PngCrc", PngWithBadCrc(), kDecodeFailed, "PNG: IDAT: CRC error", "png"},
    {"PcxUnencoded", Patched(MakePcx8(2, 2, Bytes(4, 1), DistinctPalette()), 2, 0), kNotSupported,
     "PCX without run-length encoding (encoding 0) is not supported", "pcx"},
    {"Pcx2Bits", Patched(MakePcx8(2, 2, Bytes(4, 1), DistinctPalette()), 3, 2), kNotSupported,
     "PCX: 2 bits per pixel is not supported", "pcx"},
    {"GifCodeSize9", GifOfCodeSize9(), kDecodeFailed, "GIF: LZW minimum code size 9 is above 8",
     "gif"},
    {"TgaOfALayoutNotRead", FootedTgaOfType32(), kNotSupported,
     "TGA: image type 32 of 24 bits per pixel (colour map type 0, 0-bit entries) is not supported",
     "tga"},
    {"TgaWithoutFooterIsNoImage", Patched(MakeSmallTga(), 2, 32), kNotSupported, "", ""},
    {"TgaTooLargeForItsFile", HugeTga(), kDecodeFailed,
     "TGA: a 60000 x 60000 picture is more than its 22 bytes could hold", "tga"},
};

INSTANTIATE_TEST_SUITE_P(Files, Refusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                           return info.param.name;
                         });

}  // namespace
