/*
 * Turns run-length coded scan lines of 1-bit planes or 4-bit nibbles into one palette index per
 * pixel, and tells from the header which layouts are accepted and which colours they use. The
 * reader is consumed in order, plane by plane within each row. One scratch line serves all planes,
 * so its bits are merged into the row before the next plane overwrites it.
 */
#include "formats/pcx/pcx_planes.h"

#include <algorithm>

#include "formats/buffer.h"
#include "formats/bytes.h"

namespace {

constexpr std::uint8_t kCountFlag = 0xC0;
constexpr std::uint8_t kCountMask = 0x3F;
constexpr std::size_t kEgaColours = 16;

// Two code bytes give 63 line bytes, 8 pixels each at 1 bit.
constexpr std::uint64_t kPlanarExpansion = 256;

// Decodes one scan line of line.size() bytes; a run past its end is cut
// there. False when the file ended inside it (what was decoded stays).
bool DecodeLine(SourceReader& reader, PixelBuffer& line) {
  // The caller reuses this buffer; without clearing, a line cut short would keep bytes of the
  // previous plane.
  std::fill(line.begin(), line.end(), std::uint8_t{0});
  std::size_t at = 0;
  while (at < line.size()) {
    const int code = SourceByte(reader);
    if (code < 0) return false;
    // Bytes from 0xC0 up can't stand as literals and need a run of one: 0xC1 0xFF gives a single
    // 0xFF.
    if (code < kCountFlag) {
      line[at++] = static_cast<std::uint8_t>(code);
      continue;
    }
    const std::size_t count = static_cast<std::size_t>(code) & kCountMask;
    if (count == 0) continue;  // 0xC0 stands alone
    const int value = SourceByte(reader);
    if (value < 0) return false;
    // With at 8, count 5 and a 10-byte line, bytes 8 and 9 are filled and at becomes 13, ending
    // the loop.
    const std::size_t stop = std::min(at + count, line.size());
    std::fill(line.begin() + static_cast<std::ptrdiff_t>(at),
              line.begin() + static_cast<std::ptrdiff_t>(stop), static_cast<std::uint8_t>(value));
    at += count;
  }
  return true;
}

}  // namespace

int IsPcxPlanarLayout(const PcxHeader& header) {
  const unsigned bits = header.bytes[kPcxBitsPerPixel];
  const unsigned planes = header.bytes[kPcxPlanes];
  const bool planar = (bits == 1 && planes >= 1 && planes <= 4) || (bits == 4 && planes == 1);
  return planar ? kPass : kFail;
}

std::string PcxLayoutRefusal(const PcxHeader& header) {
  const unsigned bits = header.bytes[kPcxBitsPerPixel];
  const unsigned planes = header.bytes[kPcxPlanes];
  if (header.bytes[kPcxEncoding] == 0) {
    return "PCX without run-length encoding (encoding 0) is not supported";
  }
  if (header.bytes[kPcxEncoding] != kPcxEncodingRle) {
    return "PCX encoding " + std::to_string(header.bytes[kPcxEncoding]) + " is not supported";
  }
  if (IsPcxPlanarLayout(header) == kPass) return "";
  if (bits == 8 && (planes == 1 || planes == 3 || planes == 4)) return "";
  if (bits == 2) return "PCX: 2 bits per pixel is not supported";
  return "PCX: " + std::to_string(bits) + " bits per pixel in " + std::to_string(planes) +
         (planes == 1 ? " plane" : " planes") + " is not supported";
}

Palette PcxPlanarPalette(const PcxHeader& header) {
  Palette palette{};
  if (header.bytes[kPcxBitsPerPixel] == 1 && header.bytes[kPcxPlanes] == 1) {
    palette[3] = palette[4] = palette[5] = 255;
    return palette;
  }
  std::copy_n(header.bytes.begin() + kPcxEgaPalette, 3 * kEgaColours, palette.begin());
  return palette;
}

PixelBuffer DecodePcxPlanar(const PcxHeader& header, SourceReader& reader) {
  if (IsPcxPlanarLayout(header) != kPass) return {};
  const std::int32_t width = PcxWidth(header);
  const std::int32_t height = PcxHeight(header);
  std::uint64_t bytes = 0;
  // Checked before allocating, so a short file can't claim a huge picture. The densest case is 63
  // * 8 pixels from 2 bytes, 252 per byte, which 256 covers.
  if (!PictureBytes(width, height, 1, &bytes) ||
      !WithinDecodeBudget(bytes, SourceRemaining(reader), kPlanarExpansion)) {
    return {};
  }
  const std::size_t bytes_per_line = LoadLe16(&header.bytes[kPcxBytesPerLine]);
  PixelBuffer pixels = ObtainBuffer(bytes);
  if (pixels.empty()) return {};
  // Must come before the line buffer, where empty means failure; here the picture is returned
  // blank.
  if (bytes_per_line == 0) return pixels;
  PixelBuffer line = ObtainBuffer(bytes_per_line);
  if (line.empty()) return {};
  const unsigned planes = header.bytes[kPcxPlanes];
  const bool nibbles = header.bytes[kPcxBitsPerPixel] == 4;
  const auto w = static_cast<std::size_t>(width);
  // Pixels a line of bytes_per_line bytes can hold; the rest of the row stays 0.
  const std::size_t reach = std::min(w, bytes_per_line * (nibbles ? 2 : 8));
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    std::uint8_t* row = pixels.data() + y * w;
    for (unsigned plane = 0; plane < planes; ++plane) {
      const bool whole = DecodeLine(reader, line);
      for (std::size_t x = 0; x < reach; ++x) {
        if (nibbles) {
          row[x] = static_cast<std::uint8_t>((line[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F);
        } else {
          // Pixel 10 is bit 5 of byte 1; set in planes 0 and 2 only, it gives index 5.
          row[x] =
              static_cast<std::uint8_t>(row[x] | (((line[x / 8] >> (7 - x % 8)) & 1) << plane));
        }
      }
      // Tested after merging, so the decoded part of a cut line is kept.
      if (!whole) return pixels;
    }
  }
  return pixels;
}
