// PNG sources: the signature, colour type neither 0 nor 4, depth 8 or more.
// Truecolour rows the libdeflate decoder takes are matched to the target
// palette in strips as they are decoded.
#include <cstring>

#include "convert/source_kinds.h"
#include "formats/buffer.h"
#include "formats/png/png_fast.h"
#include "formats/png/png_reader.h"

int ProbePngKind(SourceReader& /*reader*/, SourceProbe* probe) {
  PngHeader header;
  std::memcpy(header.bytes.data(), probe->first.data(), kPngHeaderBytes);
  ParsePngHeader(header);
  const std::uint8_t color_type = header.bytes[kPngColorType];
  if (IsPng(header) != kPass || color_type == kPngColorGray || color_type == kPngColorGrayAlpha ||
      header.bytes[kPngBitDepth] < 8) {
    return kProbeNo;
  }
  const bool deep = header.bytes[kPngBitDepth] == 16;
  switch (color_type) {
    case kPngColorPalette:
      probe->format = kFormatPngPalette;
      break;
    case kPngColorRgb:
      probe->format = deep ? kFormatPngRgb16 : kFormatPngRgb;
      break;
    case kPngColorRgbAlpha:
      probe->format = deep ? kFormatPngRgba16 : kFormatPngRgba;
      break;
    default:
      probe->format = kFormatUnknown;
  }
  probe->width = header.width;
  probe->height = header.height;
  probe->channels = color_type == kPngColorPalette ? 1 : 3;
  return kProbeTaken;
}

namespace {

// Truecolour rows matched to wish.target in strips as the libdeflate decoder
// makes them, while they are in cache, as the BMP kind matches its rows; false,
// with d as it was, when that decoder declines the file.
bool MatchPngRows(const std::uint8_t* data, std::size_t size, const DecodeWish& wish,
                  DecodedSource* d) {
  // Nothing is obtained for a picture larger than the decoder would take.
  std::uint64_t rgb_bytes = 0;
  std::uint64_t bytes = 0;
  if (!PictureBytes(d->width, d->height, 3, &rgb_bytes) ||
      !WithinDecodeBudget(rgb_bytes, size, kPngExpansion) ||
      !PictureBytes(d->width, d->height, 1, &bytes)) {
    return false;
  }
  PixelBuffer matched = ObtainUnsetBuffer(bytes);
  if (matched.empty()) return false;
  StripMatch m{wish.target, matched.data(), static_cast<std::size_t>(d->width),
               wish.note ? &d->misses : nullptr};
  PixelBuffer rgb;
  if (DecodePngFastRows(data, size, wish.strip_pixels, MatchStrip, &m, &rgb) != kPngFastDecoded) {
    d->misses = MissCounts{};
    return false;
  }
  if (!wish.note || d->misses.complete) {
    d->matched = true;
    d->noted = wish.note;
    d->pixels = std::move(matched);
    return true;
  }
  // Too many misses to note: the RGB picture, to be counted whole.
  d->misses = MissCounts{};
  d->pixels = std::move(rgb);
  return true;
}

}  // namespace

void DecodePngKind(SourceReader& reader, const SourceProbe& probe, const DecodeWish& wish,
                   DecodedSource* d) {
  if (probe.first[kPngColorType] == kPngColorPalette) {
    d->indexed = true;
    SourceSeek(reader, kPngHeaderBytes);
    ReadPngPalette(d->palette, reader);
  } else if (const std::uint8_t* whole = SourceWholeBytes(reader);
             whole != nullptr && wish.target != nullptr &&
             MatchPngRows(whole, static_cast<std::size_t>(SourceLength(reader)), wish, d)) {
    return;
  }
  d->pixels = DecodePngSource(reader);
}
