/*
 * Checks that a file's opening bytes alone tell which picture format it has, for formats that are
 * recognised only to be refused. Each row's bytes go to FindForeignKind as a pointer and a length,
 * and the kind that comes back must carry the row's format name and a reason saying "not read".
 * Rows with an empty format are near misses, plain text or no bytes at all, and must give a null
 * pointer.
 */
#include "formats/signatures.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct SignatureCase {
  std::string name;
  std::string first;   // the file's first bytes
  std::string format;  // "" for none
};
std::ostream& operator<<(std::ostream& os, const SignatureCase& c) { return os << c.name; }

class ForeignKinds : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(ForeignKinds, KnownByTheirFirstBytes) {
  const SignatureCase& c = GetParam();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.first.data());
  const ForeignKind* kind = FindForeignKind(bytes, c.first.size());
  if (c.format.empty()) {
    // The streamed message is evaluated only when the check fails, and kind is then not null, so
    // reading its format is sound.
    EXPECT_EQ(kind, nullptr) << kind->format;
    return;
  }
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->format, c.format);
  EXPECT_NE(std::string(kind->reason).find("not read"), std::string::npos) << kind->reason;
}

using namespace std::string_literals;

// The s suffix keeps zero bytes: without it "II*\0\x08" would end after three characters. The ftyp
// rows split their literals because a hex escape takes every hex digit after it, so \x1C would
// swallow the f. The near misses differ in one deciding place: WAVE for WEBP at offset 8, an image
// count of 0 at offset 4, the brand isom, or P8 for P6.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ForeignKinds,
    ::testing::Values(SignatureCase{"Jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF\0"s, "jpeg"},
                      SignatureCase{"JpegCutAfterTwoBytes", "\xFF\xD8"s, ""},
                      SignatureCase{"Webp", "RIFF\x24\0\0\0WEBPVP8 "s, "webp"},
                      SignatureCase{"RiffWave", "RIFF\x24\0\0\0WAVEfmt "s, ""},
                      SignatureCase{"TiffLittle", "II*\0\x08\0\0\0"s, "tiff"},
                      SignatureCase{"TiffBig", "MM\0*\0\0\0\x08"s, "tiff"},
                      SignatureCase{"Qoi", "qoif\0\0\0\x10\0\0\0\x10\x04\0"s, "qoi"},
                      SignatureCase{"Ico", "\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0\x68\4"s, "ico"},
                      SignatureCase{"Cur", "\0\0\2\0\1\0\x20\x20\0\0\1\0\1\0\x30\x01"s, "cur"},
                      SignatureCase{"IcoOfNoImages", "\0\0\1\0\0\0\x10\x10\0\0\1\0\x20\0\x68\4"s,
                                    ""},
                      SignatureCase{"Psd", "8BPS\0\1\0\0\0\0\0\0\0\3"s, "psd"},
                      SignatureCase{"Jpeg2000", "\0\0\0\x0CjP  \r\n\x87\n\0\0\0\x14"s, "jpeg2000"},
                      SignatureCase{"JpegXlCodestream", "\xFF\x0A\xFA\x7F"s, "jpegxl"},
                      SignatureCase{"Avif",
                                    "\0\0\0\x1C"
                                    "ftypavif\0\0\0\0"s,
                                    "avif"},
                      SignatureCase{"Heic",
                                    "\0\0\0\x18"
                                    "ftypheic\0\0\0\0"s,
                                    "heif"},
                      SignatureCase{"Mp4",
                                    "\0\0\0\x18"
                                    "ftypisom\0\0\0\0"s,
                                    ""},
                      SignatureCase{"Ilbm", "FORM\0\0\x10\0ILBMBMHD"s, "ilbm"},
                      SignatureCase{"NetpbmPpm", "P6\n16 16\n255\n"s, "netpbm"},
                      SignatureCase{"NetpbmLookalike", "P8\n"s, ""},
                      SignatureCase{"Xcf", "gimp xcf v011\0"s, "xcf"},
                      SignatureCase{"Text", "Hello, world\n"s, ""},
                      SignatureCase{"Empty", ""s, ""}),
    [](const auto& row) { return row.param.name; });

}  // namespace
