/*
 * Matches the opening bytes of a file against known signatures and answers with a short format
 * name and a refusal text. A table of fixed byte strings is tried first, then the containers,
 * whose format name stands a few bytes in, and last the formats known only by a pattern of small
 * values. The first match ends the search. Nothing is kept between calls, and the answers are
 * constants.
 */
#include "formats/signatures.h"

#include <cstring>
#include <string_view>

namespace {

// Fixed bytes at an offset, and the kind they announce.
struct Signature {
  std::size_t at;
  // The view carries its own length, so zero bytes inside a signature count: "II*\0"sv is compared
  // as four bytes.
  std::string_view bytes;
  // A copy, so a match in the table gives the address of this member and not of the constant it
  // came from; tell kinds apart by format, not by pointer.
  ForeignKind kind;
};

constexpr ForeignKind kJpeg = {"jpeg",
                               "a JPEG image: not read (lossy: its colours cannot match a "
                               "palette exactly)"};
constexpr ForeignKind kWebp = {"webp", "a WebP image: not read"};
constexpr ForeignKind kTiff = {"tiff", "a TIFF image: not read"};
constexpr ForeignKind kQoi = {"qoi", "a QOI image: not read"};
constexpr ForeignKind kIco = {"ico", "an ICO icon: not read"};
constexpr ForeignKind kCur = {"cur", "a CUR cursor: not read"};
constexpr ForeignKind kPsd = {"psd", "a Photoshop (PSD) image: not read"};
constexpr ForeignKind kJpeg2000 = {"jpeg2000", "a JPEG 2000 image: not read"};
constexpr ForeignKind kJpegXl = {"jpegxl", "a JPEG XL image: not read"};
constexpr ForeignKind kAvif = {"avif", "an AVIF image: not read"};
constexpr ForeignKind kHeif = {"heif", "a HEIF image: not read"};
constexpr ForeignKind kMng = {"mng", "an MNG animation: not read"};
constexpr ForeignKind kDds = {"dds", "a DDS texture: not read"};
constexpr ForeignKind kExr = {"exr", "an OpenEXR image: not read"};
constexpr ForeignKind kXcf = {"xcf", "a GIMP XCF image: not read"};
constexpr ForeignKind kIlbm = {"ilbm", "an IFF ILBM image: not read"};
constexpr ForeignKind kNetpbm = {"netpbm", "a Netpbm image: not read"};
constexpr ForeignKind kHdr = {"hdr", "a Radiance HDR image: not read"};
constexpr ForeignKind kFarbfeld = {"farbfeld", "a farbfeld image: not read"};

using namespace std::string_view_literals;

// Fixed bytes at fixed offsets; the kinds with a test beyond them follow below.
constexpr Signature kSignatures[] = {
    {0, "\xFF\xD8\xFF"sv, kJpeg},
    {0, "II*\0"sv, kTiff},
    {0, "MM\0*"sv, kTiff},
    {0, "qoif"sv, kQoi},
    {0, "8BPS"sv, kPsd},
    {0, "\0\0\0\x0CjP  \r\n\x87\n"sv, kJpeg2000},
    {0, "\xFF\x4F\xFF\x51"sv, kJpeg2000},
    {0, "\xFF\x0A"sv, kJpegXl},
    {0, "\0\0\0\x0CJXL \r\n\x87\n"sv, kJpegXl},
    {0, "\x8AMNG\r\n\x1A\n"sv, kMng},
    {0, "DDS "sv, kDds},
    {0, "v/1\x01"sv, kExr},
    {0, "gimp xcf"sv, kXcf},
    {0, "#?RADIANCE"sv, kHdr},
    {0, "#?RGBE"sv, kHdr},
    {0, "farbfeld"sv, kFarbfeld},
};

// The length is tested before the compare, so bytes past held are not read: "WEBP" at 8 needs 12
// bytes held, and with 11 the answer is false.
bool HasAt(const std::uint8_t* first, std::size_t held, std::size_t at, std::string_view bytes) {
  return held >= at + bytes.size() && std::memcmp(first + at, bytes.data(), bytes.size()) == 0;
}

bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

const ForeignKind* FindForeignKind(const std::uint8_t* first, std::size_t held) {
  for (const Signature& s : kSignatures) {
    if (HasAt(first, held, s.at, s.bytes)) return &s.kind;
  }
  // Bytes 4 to 7 hold the container's size, which varies, so they are skipped; "RIFF" alone would
  // also match WAV and AVI files.
  if (HasAt(first, held, 0, "RIFF") && HasAt(first, held, 8, "WEBP")) return &kWebp;
  if (HasAt(first, held, 0, "FORM") &&
      (HasAt(first, held, 8, "ILBM") || HasAt(first, held, 8, "PBM "))) {
    return &kIlbm;
  }
  if (HasAt(first, held, 4, "ftyp")) {
    // Only the major brand at 8 is looked at; a file with another brand there, such as an MP4
    // video, falls through to the tests below.
    if (HasAt(first, held, 8, "avif") || HasAt(first, held, 8, "avis")) return &kAvif;
    if (HasAt(first, held, 8, "heic") || HasAt(first, held, 8, "heix") ||
        HasAt(first, held, 8, "mif1") || HasAt(first, held, 8, "msf1")) {
      return &kHeif;
    }
  }
  // ICO and CUR: reserved 0, type 1 or 2, a count of images of 1 or more, and
  // the first entry's reserved byte 0.
  if (held >= 16 && first[0] == 0 && first[1] == 0 && (first[2] == 1 || first[2] == 2) &&
      first[3] == 0 && (first[4] | first[5]) != 0 && first[9] == 0) {
    return first[2] == 1 ? &kIco : &kCur;
  }
  // Netpbm: "P1" to "P7", then white space.
  if (held >= 3 && first[0] == 'P' && first[1] >= '1' && first[1] <= '7' && IsSpace(first[2])) {
    // The white space keeps out text that merely starts alike: "P6\n" matches, "P65" does not.
    return &kNetpbm;
  }
  // Also reached when too few bytes are held for a signature to fit, as with an empty file.
  return nullptr;
}
