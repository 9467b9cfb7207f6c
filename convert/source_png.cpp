// PNG sources: the signature, then every colour type and bit depth the format
// defines; the others are refused by name. Truecolour rows the libdeflate
// decoder takes are matched to the target palette in strips as they are
// decoded.
#include <cstring>
#include <string>

#include "convert/palette.h"
#include "convert/source_kinds.h"
#include "formats/buffer.h"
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

namespace {

// The stored rows of a strip matched into the picture of target indices,
// noting the misses when asked.
void MatchStoredStrip(void* context, std::size_t first_row, std::size_t rows,
                      const std::uint8_t* top, std::size_t stride, std::size_t step) {
  const auto* m = static_cast<const StripMatch*>(context);
  // Misses of too many colours: the picture is made again to be counted
  // whole, so the rest is not matched here.
  if (m->misses != nullptr && !m->misses->complete) return;
  // A picture has at most 65535 x 65535 pixels: every offset fits.
  RemapRgbRows(top, static_cast<std::ptrdiff_t>(stride), step, m->out + first_row * m->width,
               *m->target, static_cast<std::uint16_t>(m->width), static_cast<std::uint16_t>(rows),
               m->misses, static_cast<std::uint32_t>(first_row * m->width));
}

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
  // 8-bit RGB and RGBA rows are matched as they are unfiltered, never
  // converted: no RGB picture is needed, unless the misses are of too many
  // colours to note as they go (they are counted on the whole picture then).
  if (DecodePngFastStoredRows(data, size, wish.strip_pixels, MatchStoredStrip, &m) ==
          kPngFastDecoded &&
      (!wish.note || d->misses.complete)) {
    d->matched = true;
    d->noted = wish.note;
    d->pixels = std::move(matched);
    return true;
  }
  d->misses = MissCounts{};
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
  d->pixels = DecodePngSource(reader, &d->reason);
}
