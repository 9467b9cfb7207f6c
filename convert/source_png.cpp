// PNG sources: the signature, then every colour type and bit depth the format
// defines; the others are refused by name.
#include <cstring>
#include <string>

#include "convert/source_kinds.h"
#include "formats/png/png_fast.h"
#include "formats/png/png_reader.h"

namespace {

// The report's layout of a colour type and depth the format defines, or
// kFormatUnknown for one it does not.
int PngFormat(unsigned color_type, unsigned depth) {
  const bool deep = depth == 16;
  switch (color_type) {
    case kPngColorPalette:
      return depth == 8   ? kFormatPngPalette
             : depth == 4 ? kFormatPngPalette4
             : depth == 2 ? kFormatPngPalette2
             : depth == 1 ? kFormatPngPalette1
                          : kFormatUnknown;
    case kPngColorGray:
      return depth == 16  ? kFormatPngGrey16
             : depth == 8 ? kFormatPngGrey
             : depth == 4 ? kFormatPngGrey4
             : depth == 2 ? kFormatPngGrey2
             : depth == 1 ? kFormatPngGrey1
                          : kFormatUnknown;
    case kPngColorGrayAlpha:
      return depth == 8 ? kFormatPngGreyAlpha : deep ? kFormatPngGreyAlpha16 : kFormatUnknown;
    case kPngColorRgb:
      return depth == 8 ? kFormatPngRgb : deep ? kFormatPngRgb16 : kFormatUnknown;
    case kPngColorRgbAlpha:
      return depth == 8 ? kFormatPngRgba : deep ? kFormatPngRgba16 : kFormatUnknown;
    default:
      return kFormatUnknown;
  }
}

bool IsColourType(unsigned color_type) {
  return color_type == kPngColorGray || color_type == kPngColorRgb ||
         color_type == kPngColorPalette || color_type == kPngColorGrayAlpha ||
         color_type == kPngColorRgbAlpha;
}

}  // namespace

int ProbePngKind(SourceReader& /*reader*/, SourceProbe* probe) {
  PngHeader header;
  std::memcpy(header.bytes.data(), probe->first.data(), kPngHeaderBytes);
  // The header lines are printed whatever the bytes hold, as they always were.
  ParsePngHeader(header);
  if (IsPng(header) != kPass) return kProbeNo;
  if (probe->held < kPngHeaderBytes) return kProbeCut;
  const unsigned color_type = header.bytes[kPngColorType];
  const unsigned depth = header.bytes[kPngBitDepth];
  probe->format = PngFormat(color_type, depth);
  if (probe->format == kFormatUnknown) {
    probe->reason = !IsColourType(color_type)
                        ? "PNG: colour type " + std::to_string(color_type) + " is not valid"
                        : "PNG: bit depth " + std::to_string(depth) + " is not valid" +
                              (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16
                                   ? " for colour type " + std::to_string(color_type)
                                   : "");
    return kProbeRefused;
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
  d->pixels = DecodePngSource(reader, &d->reason);
}
