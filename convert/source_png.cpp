// PNG sources: the signature, colour type neither 0 nor 4, depth 8 or more.
#include <cstring>

#include "convert/source_kinds.h"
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

void DecodePngKind(SourceReader& reader, const SourceProbe& probe, const DecodeWish& /*wish*/,
                   DecodedSource* d) {
  if (probe.first[kPngColorType] == kPngColorPalette) {
    d->indexed = true;
    SourceSeek(reader, kPngHeaderBytes);
    ReadPngPalette(d->palette, reader);
  }
  d->pixels = DecodePngSource(reader);
}
