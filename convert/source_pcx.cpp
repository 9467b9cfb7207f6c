// PCX sources: manufacturer 10, encoding 1, 8 bits per plane, 1, 3 or 4 planes.
#include <cstring>

#include "convert/palette.h"
#include "convert/source_kinds.h"
#include "formats/pcx/pcx.h"

namespace {

bool IsPlaneCountAccepted(std::uint8_t planes) { return planes == 1 || planes == 3 || planes == 4; }

}  // namespace

int ProbePcxKind(SourceReader& /*reader*/, SourceProbe* probe) {
  const auto& b = probe->first;
  if (b[kPcxManufacturer] != kPcxManufacturerZsoft) return kProbeNo;
  const bool accepted = b[kPcxEncoding] == kPcxEncodingRle && b[kPcxBitsPerPixel] == 8;
  if (probe->held < kPcxHeaderBytes) {
    // Its missing bytes would otherwise be taken as zeros.
    const bool planes_held = probe->held > kPcxPlanes;
    const bool cut = probe->held > kPcxBitsPerPixel && accepted &&
                     (!planes_held || IsPlaneCountAccepted(b[kPcxPlanes]));
    return cut ? kProbeCut : kProbeNo;
  }
  if (!accepted || !IsPlaneCountAccepted(b[kPcxPlanes])) return kProbeNo;
  PcxHeader header;
  std::memcpy(header.bytes.data(), b.data(), kPcxHeaderBytes);
  const std::uint8_t planes = b[kPcxPlanes];
  probe->format = planes == 1 ? kFormatPcx8 : planes == 3 ? kFormatPcx24 : kFormatPcx32;
  probe->width = PcxWidth(header);
  probe->height = PcxHeight(header);
  probe->channels = planes == 1 ? 1 : 3;
  return kProbeTaken;
}

void DecodePcxKind(SourceReader& reader, const SourceProbe& probe, const DecodeWish& /*wish*/,
                   DecodedSource* d) {
  PcxHeader header;
  std::memcpy(header.bytes.data(), probe.first.data(), kPcxHeaderBytes);
  SourceSeek(reader, kPcxHeaderBytes);
  if (header.bytes[kPcxPlanes] != 1) {
    d->pixels = DecodePcx24(header, reader);
    return;
  }
  d->indexed = true;
  d->pixels = DecodePcx8(header, reader);
  if (d->pixels.empty()) return;
  d->palette = GreyRamp();
  ReadPcxTrailer(d->palette, reader);
}
