// TGA sources: no signature, so probed last, and taken only when the header
// holds together (formats/tga/tga.h). A file whose header does not, but which
// ends in the TGA footer, is a TGA of a layout not read: refused by name.
#include <string>

#include "convert/source_kinds.h"
#include "formats/bytes.h"
#include "formats/tga/tga.h"

namespace {

int TgaFormat(const std::uint8_t* h) {
  const unsigned type = h[kTgaImageType] & 7u;
  const unsigned bits = h[kTgaPixelBits];
  if (type == 1) return kFormatTgaMapped;
  if (type == 3) return bits == 8 ? kFormatTgaGrey : kFormatTgaGreyAlpha;
  return bits <= 16 ? kFormatTga16 : bits == 24 ? kFormatTga24 : kFormatTga32;
}

}  // namespace

int ProbeTgaKind(SourceReader& reader, SourceProbe* probe) {
  const std::uint8_t* h = probe->first.data();
  if (IsTgaHeader(h, probe->held, SourceLength(reader)) != kPass) {
    if (probe->held < kTgaHeaderBytes || HasTgaFooter(reader) != kPass) return kProbeNo;
    probe->reason = "TGA: image type " + std::to_string(h[kTgaImageType]) + " of " +
                    std::to_string(h[kTgaPixelBits]) + " bits per pixel (colour map type " +
                    std::to_string(h[kTgaMapType]) + ", " + std::to_string(h[kTgaMapEntryBits]) +
                    "-bit entries) is not supported";
    return kProbeRefused;
  }
  probe->format = TgaFormat(h);
  probe->width = LoadLe16(h + kTgaWidth);
  probe->height = LoadLe16(h + kTgaHeight);
  probe->channels = (h[kTgaImageType] & 7u) == 1 ? 1 : 3;
  return kProbeTaken;
}

void DecodeTgaKind(SourceReader& reader, const SourceProbe& probe, const DecodeWish& /*wish*/,
                   DecodedSource* d) {
  TgaPicture picture;
  if (DecodeTga(reader, &picture) != kPass) {
    d->reason = EmptyPictureReason("TGA", probe.width, probe.height, probe.channels,
                                   SourceLength(reader), kTgaExpansion);
    return;
  }
  d->indexed = picture.indexed;
  d->palette = picture.palette;
  d->pixels = std::move(picture.pixels);
}
