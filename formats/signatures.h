// Kinds of image this program does not read, known by their first bytes, so
// that a refusal can say what the file is.
//
// JPEG: FF D8 FF. WebP: "RIFF", 4 bytes, "WEBP". TIFF: "II*\0" or "MM\0*".
// QOI: "qoif". ICO and CUR: 00 00 01 00 or 00 00 02 00 and a count of 1 or
// more. PSD: "8BPS". And a few more that artists meet: JPEG 2000, JPEG XL,
// AVIF and HEIF (an ISO "ftyp" box), MNG, DDS, OpenEXR, GIMP's XCF, IFF ILBM,
// Netpbm, Radiance HDR, farbfeld.
#pragma once

#include <cstddef>
#include <cstdint>

// The most bytes from the start a signature test looks at.
constexpr std::size_t kSignatureBytes = 16;

struct ForeignKind {
  const char* format;  // a short name for the report: "jpeg", "webp" ...
  const char* reason;  // the refusal: "a JPEG image: not read (...)"
};

// The kind whose signature the first `held` bytes at first carry, or null
// when they carry none of them.
const ForeignKind* FindForeignKind(const std::uint8_t* first, std::size_t held);
