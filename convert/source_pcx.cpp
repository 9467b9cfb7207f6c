// PCX sources: manufacturer 10, encoding 1, 8 bits per plane in 1, 3 or 4
// planes, or a planar layout of formats/pcx/pcx_planes.h. A header that holds
// together as a PCX of another layout is refused by name.
#include <array>
#include <cstring>
#include <string>

#include "convert/palette.h"
#include "convert/source_kinds.h"
#include "formats/buffer.h"
#include "formats/pcx/pcx.h"
#include "formats/pcx/pcx_planes.h"

namespace {

bool IsPlaneCountAccepted(std::uint8_t planes) { return planes == 1 || planes == 3 || planes == 4; }

// Fields only a PCX holds: a known version, encoding 0 or 1, 1, 2, 4 or 8 bits
// in 1 to 4 planes. Anything else starting with the byte 10 is no PCX.
bool IsPcxHeader(const PcxHeader& header) {
  const auto& b = header.bytes;
  const unsigned version = b[kPcxVersion];
  const unsigned bits = b[kPcxBitsPerPixel];
  return (version == 0 || (version >= 2 && version <= 5)) && b[kPcxEncoding] <= 1 &&
         (bits == 1 || bits == 2 || bits == 4 || bits == 8) && b[kPcxPlanes] >= 1 &&
         b[kPcxPlanes] <= 4;
}

int PlanarFormat(const PcxHeader& header) {
  if (header.bytes[kPcxBitsPerPixel] == 4) return kFormatPcx4;
  switch (header.bytes[kPcxPlanes]) {
    case 1:
      return kFormatPcx1;
    case 2:
      return kFormatPcx1x2;
    case 3:
      return kFormatPcx1x3;
    default:
      return kFormatPcx1x4;
  }
}

// The layouts besides the 8-bit ones: planar ones taken, the others refused.
int ProbePcxLayout(SourceProbe* probe) {
  PcxHeader header;
  std::memcpy(header.bytes.data(), probe->first.data(), kPcxHeaderBytes);
  if (!IsPcxHeader(header)) return kProbeNo;
  const std::string refusal = PcxLayoutRefusal(header);
  if (!refusal.empty()) {
    probe->reason = refusal;
    return kProbeRefused;
  }
  probe->format = PlanarFormat(header);
  probe->width = PcxWidth(header);
  probe->height = PcxHeight(header);
  probe->channels = 1;
  return kProbeTaken;
}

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
  if (!accepted || !IsPlaneCountAccepted(b[kPcxPlanes])) return ProbePcxLayout(probe);
  PcxHeader header;
  std::memcpy(header.bytes.data(), b.data(), kPcxHeaderBytes);
  const std::uint8_t planes = b[kPcxPlanes];
  probe->format = planes == 1 ? kFormatPcx8 : planes == 3 ? kFormatPcx24 : kFormatPcx32;
  probe->width = PcxWidth(header);
  probe->height = PcxHeight(header);
  probe->channels = planes == 1 ? 1 : 3;
  return kProbeTaken;
}

namespace {

// Rows of source indices matched into the picture of target indices as they
// are decoded; a row the same as the one above takes its indices again.
struct RowMatch {
  std::array<std::uint8_t, 256> to_target{};
  std::uint8_t* out = nullptr;
  std::size_t width = 0;
};

void MatchDecodedRow(void* context, std::size_t row, const std::uint8_t* line,
                     const std::uint8_t* prior) {
  const auto* m = static_cast<const RowMatch*>(context);
  std::uint8_t* out = m->out + row * m->width;
  if (prior != nullptr && (line == prior || std::memcmp(line, prior, m->width) == 0)) {
    std::memcpy(out, out - m->width, m->width);
    return;
  }
  MapIndexRow(line, out, m->to_target, m->width);
}

// A one-plane picture matched to target as its rows are decoded, through the
// palette guessed from the file's end: the trailer that mostly ends it. True
// when every row was decoded and the palette the plain path finds after
// them is the one guessed; false, with d as it was, otherwise.
bool MatchPcx8Rows(SourceReader& reader, const PcxHeader& header, const Palette& target,
                   DecodedSource* d) {
  const std::uint64_t length = SourceLength(reader);
  if (length < kPcxTrailerBytes + kPcxHeaderBytes) return false;
  Palette guess = GreyRamp();
  SourceSeek(reader, length - kPcxTrailerBytes);
  if (ReadPcxPalette(guess, reader) != kPass) return false;
  // Nothing is obtained for a picture larger than the codes could encode.
  std::uint64_t bytes = 0;
  if (!PictureBytes(d->width, d->height, 1, &bytes) ||
      !WithinDecodeBudget(bytes, length - kPcxHeaderBytes, kPcxExpansion)) {
    return false;
  }
  PixelBuffer matched = ObtainUnsetBuffer(bytes);
  if (matched.empty()) return false;
  RowMatch m;
  TargetIndices(guess, target, &m.to_target);
  m.out = matched.data();
  m.width = static_cast<std::size_t>(d->width);
  SourceSeek(reader, kPcxHeaderBytes);
  if (DecodePcx8Rows(header, reader, MatchDecodedRow, &m) != kPass) return false;
  Palette found = GreyRamp();
  ReadPcxTrailer(found, reader);
  if (found != guess) return false;
  d->matched = true;
  d->pixels = std::move(matched);
  return true;
}

}  // namespace

void DecodePcxKind(SourceReader& reader, const SourceProbe& probe, const DecodeWish& wish,
                   DecodedSource* d) {
  PcxHeader header;
  std::memcpy(header.bytes.data(), probe.first.data(), kPcxHeaderBytes);
  // Without misses to note, a one-plane picture needs no indices of its own.
  if (wish.target != nullptr && !wish.note && header.bytes[kPcxPlanes] == 1 &&
      IsPcxPlanarLayout(header) != kPass && MatchPcx8Rows(reader, header, *wish.target, d)) {
    return;
  }
  SourceSeek(reader, kPcxHeaderBytes);
  if (IsPcxPlanarLayout(header) == kPass) {
    d->indexed = true;
    d->palette = PcxPlanarPalette(header);
    d->pixels = DecodePcxPlanar(header, reader);
    return;
  }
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
