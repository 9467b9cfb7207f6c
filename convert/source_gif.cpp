// GIF sources: the signature; the first image, found by walking the records,
// gives the size, and giflib decodes it.
#include "convert/source_kinds.h"
#include "formats/gif/gif.h"

int ProbeGifKind(SourceReader& reader, SourceProbe* probe) {
  if (IsGif(probe->first.data(), probe->held) != kPass) return kProbeNo;
  std::int32_t width = 0;
  std::int32_t height = 0;
  if (FindGifImageSize(reader, &width, &height, &probe->reason) != kPass) return kProbeRefused;
  probe->format = kFormatGif;
  probe->width = width;
  probe->height = height;
  probe->channels = 1;
  return kProbeTaken;
}

void DecodeGifKind(SourceReader& reader, const SourceProbe& /*probe*/, const DecodeWish& /*wish*/,
                   DecodedSource* d) {
  GifPicture picture;
  if (DecodeGif(reader, &picture, &d->reason) != kPass) return;
  d->indexed = true;
  d->width = picture.width;
  d->height = picture.height;
  d->palette = picture.palette;
  d->images = picture.images;
  d->pixels = std::move(picture.pixels);
}
