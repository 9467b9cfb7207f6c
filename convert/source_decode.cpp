#include "convert/source_decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "convert/palette.h"
#include "formats/buffer.h"
#include "formats/bytes.h"
#include "formats/png/png_fast.h"
#include "formats/source_buffer.h"

bool IsSideSupported(std::int64_t side) { return side >= 1 && side <= kMaxSide; }

BmpGeometry BmpGeometryOf(const SourceHeaders& h, DecodedSource* d) {
  BmpGeometry g;
  g.header_end = kBmpFileHeaderBytes;
  if (h.bmp_kind == kBmpCoreHeader) {
    d->width = LoadLe16(&h.bmp_core.bytes[kBcWidth]);
    g.height = LoadLe16(&h.bmp_core.bytes[kBcHeight]);
    g.bits = LoadLe16(&h.bmp_core.bytes[kBcBitCount]);
    g.header_end += kBmpCoreHeaderBytes;
  } else {
    d->width = static_cast<std::int32_t>(LoadLe32(&h.bmp_info.bytes[kBiWidth]));
    g.height = static_cast<std::int32_t>(LoadLe32(&h.bmp_info.bytes[kBiHeight]));
    g.bits = LoadLe16(&h.bmp_info.bytes[kBiBitCount]);
    g.header_end += kBmpInfoHeaderBytes;
  }
  // g.height keeps its sign, which tells the order of the stored rows; d->height gets the positive
  // row count.
  const std::int64_t rows = BmpRows(g.height);
  if (!IsSideSupported(d->width) || !IsSideSupported(rows)) {
    d->result = kUnsupportedSize;
  } else {
    d->height = static_cast<std::int32_t>(rows);
  }
  return g;
}

namespace {

bool IsPlaneCountAccepted(std::uint8_t planes) { return planes == 1 || planes == 3 || planes == 4; }

bool IsBmpBitCountAccepted(std::uint16_t bits) { return bits == 8 || bits == 24 || bits == 32; }

// Up to count bytes from offset into out; what the file lacks keeps what out held.
std::size_t CopyFrom(const std::uint8_t* data, std::size_t size, std::size_t offset,
                     std::uint8_t* out, std::size_t count) {
  if (offset >= size) return 0;
  const std::size_t n = std::min(count, size - offset);
  std::memcpy(out, data + offset, n);
  return n;
}

bool ProbePcx(const std::uint8_t* data, std::size_t size, SourceHeaders* h) {
  // A file shorter than the header fails here, while the BMP and PNG probes copy what there is and
  // test that.
  if (CopyFrom(data, size, 0, h->pcx.bytes.data(), kPcxHeaderBytes) != kPcxHeaderBytes) {
    return false;
  }
  const auto& b = h->pcx.bytes;
  return IsPcxRle(h->pcx) == kPass && b[kPcxBitsPerPixel] == 8 &&
         IsPlaneCountAccepted(b[kPcxPlanes]);
}

bool ProbeBmp(const std::uint8_t* data, std::size_t size, SourceHeaders* h) {
  CopyFrom(data, size, 0, h->bmp_file.bytes.data(), h->bmp_file.bytes.size());
  if (IsBmp(h->bmp_file) != kPass) return false;
  const std::size_t at = kBmpFileHeaderBytes;
  h->bmp_kind = kBmpOtherHeader;
  // The four bytes of the header size must be in the file before they are loaded; without them the
  // kind stays kBmpOtherHeader and the probe fails.
  if (size >= at + 4) {
    const std::uint32_t header_size = LoadLe32(data + at);
    if (header_size == kBmpCoreHeaderBytes) h->bmp_kind = kBmpCoreHeader;
    if (header_size == kBmpInfoHeaderBytes) h->bmp_kind = kBmpInfoHeader;
  }
  if (h->bmp_kind == kBmpCoreHeader) {
    CopyFrom(data, size, at, h->bmp_core.bytes.data(), h->bmp_core.bytes.size());
    return IsBmpBitCountAccepted(LoadLe16(&h->bmp_core.bytes[kBcBitCount]));
  }
  if (h->bmp_kind == kBmpInfoHeader) {
    CopyFrom(data, size, at, h->bmp_info.bytes.data(), h->bmp_info.bytes.size());
    return IsBmpBitCountAccepted(LoadLe16(&h->bmp_info.bytes[kBiBitCount])) &&
           LoadLe32(&h->bmp_info.bytes[kBiCompression]) == 0;
  }
  return false;
}

bool ProbePng(const std::uint8_t* data, std::size_t size, SourceHeaders* h) {
  CopyFrom(data, size, 0, h->png.bytes.data(), kPngHeaderBytes);
  ParsePngHeader(h->png);
  const std::uint8_t color_type = h->png.bytes[kPngColorType];
  // Depths below 8 bits are refused for palette pictures too, so those of 1, 2 or 4 bits are not
  // accepted.
  return IsPng(h->png) == kPass && color_type != kPngColorGray &&
         color_type != kPngColorGrayAlpha && h->png.bytes[kPngBitDepth] >= 8;
}

void DecodePcx(SourceBytes& source, const SourceHeaders& h, DecodedSource* d) {
  d->width = PcxWidth(h.pcx);
  d->height = PcxHeight(h.pcx);
  if (!IsSideSupported(d->width) || !IsSideSupported(d->height)) {
    d->result = kUnsupportedSize;
    return;
  }
  source.at = kPcxHeaderBytes;
  if (h.pcx.bytes[kPcxPlanes] != 1) {
    d->pixels = DecodePcx24Bytes(h.pcx, source);
    return;
  }
  d->indexed = true;
  d->pixels = DecodePcx8Bytes(h.pcx, source);
  if (d->pixels.empty()) return;
  // The ramp is set before the palette is looked for, first at source.at as the row decoding left
  // it, then at the end of the file.
  d->palette = GreyRamp();
  if (ReadPcxPaletteBytes(d->palette, source) == kPass) return;
  // A trailer that does not follow the rows may still end the file: the
  // marker 769 bytes before the end, after the header.
  if (source.size < kPcxTrailerBytes + kPcxHeaderBytes) return;
  // The size test above keeps this subtraction from wrapping below zero.
  source.at = source.size - kPcxTrailerBytes;
  ReadPcxPaletteBytes(d->palette, source);
}

// Matches each strip of RGB rows into the picture of target indices, or with
// no target copies them into the RGB picture. With misses, each strip's misses
// are added to them at the strip's place.
struct StripMatch {
  const Palette* target = nullptr;
  // Holds one byte a pixel with a target, three without.
  std::uint8_t* out = nullptr;
  std::size_t width = 0;
  MissCounts* misses = nullptr;
};

// Passed to ReadBmpRgbStrips as its callback; context must be the StripMatch given along with it,
// and first_row sets where the strip lands in out.
void MatchStrip(void* context, std::size_t first_row, std::size_t rows, const std::uint8_t* rgb) {
  auto* m = static_cast<StripMatch*>(context);
  if (m->target == nullptr) {
    std::memcpy(m->out + first_row * m->width * 3, rgb, rows * m->width * 3);
    return;
  }
  const auto w = static_cast<std::uint16_t>(m->width);
  const auto h = static_cast<std::uint16_t>(rows);
  std::uint8_t* out = m->out + first_row * m->width;
  // Tested anew for each strip, since the counting may have ended in an earlier one.
  if (m->misses == nullptr || !m->misses->complete) {
    // Past too many colours the rest is matched without counting; the
    // misses are counted otherwise.
    RemapRgb(rgb, out, *m->target, w, h);
    return;
  }
  // A picture has at most 65535 x 65535 pixels: every offset fits.
  RemapRgbNotingMisses(rgb, out, *m->target, w, h, m->misses,
                       static_cast<std::uint32_t>(first_row * m->width));
}

// The RGB picture of a truecolour BMP made inside the file's buffer: the rows
// converted in file order, each to where it ends up no later than its own
// bytes start (3 bytes a pixel from 3 or 4, and the pixel data at offset 1 or
// more), then put top row first. The same pixels as ReadBmpRgbRows: what the
// file lacks is 0.
void RgbInPlace(PixelBuffer& file, std::uint64_t start, std::int32_t width, std::int32_t height,
                std::size_t step, PixelBuffer* picture) {
  const std::size_t size = file.size();
  const auto w = static_cast<std::size_t>(width);
  const auto rows = static_cast<std::size_t>(BmpRows(height));
  const std::size_t payload = w * step;
  // Stored rows are padded to a multiple of 4 bytes: at width 5 and 3 bytes a pixel, payload is 15
  // and stride 16, while out_row is 15.
  const std::size_t stride = (payload + 3) / 4 * 4;
  const std::size_t out_row = w * 3;
  std::uint8_t* base = file.data();
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint64_t offset = start + static_cast<std::uint64_t>(r) * stride;
    // A row that starts past the end of the file has 0 bytes left; the test keeps the unsigned
    // subtraction from wrapping.
    const std::uint64_t left = offset < size ? size - offset : 0;
    const auto there = static_cast<std::size_t>(std::min<std::uint64_t>(left, payload));
    const std::size_t whole = there / step;
    std::uint8_t* out = base + r * out_row;
    // A row with no bytes in the file points at base, so that no pointer beyond the buffer is
    // formed; nothing is read through it.
    const std::uint8_t* pixel = base + (there != 0 ? offset : 0);
    for (std::size_t x = 0; x < whole; ++x, pixel += step, out += 3) {
      // All three bytes are read before any is written, because the two places may overlap: with
      // start 1, the first pixel is read from bytes 1 to 3 and written to bytes 0 to 2.
      const std::uint8_t b = pixel[0];
      const std::uint8_t g = pixel[1];
      const std::uint8_t red = pixel[2];
      out[0] = red;
      out[1] = g;
      out[2] = b;
    }
    if (whole < w) {
      // The file ends inside or before this row. At width 5 and step 3 with 7 bytes there, two
      // pixels are whole, the third has only its blue byte and the last two become 6 zero bytes.
      // The remainder is copied out before out is written, as they may overlap.
      std::array<std::uint8_t, 4> last{};
      std::memcpy(last.data(), pixel, there - whole * step);
      out[0] = last[2];
      out[1] = last[1];
      out[2] = last[0];
      std::memset(out + 3, 0, (w - whole - 1) * 3);
    }
  }
  // A positive height means the bottom row came first, so rows are swapped end for end, with one
  // spare row as the only extra memory.
  if (height > 0) {
    std::vector<std::uint8_t> swap(out_row);
    for (std::size_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
      std::memcpy(swap.data(), base + top * out_row, out_row);
      std::memcpy(base + top * out_row, base + bottom * out_row, out_row);
      std::memcpy(base + bottom * out_row, swap.data(), out_row);
    }
  }
  file.resize(rows * out_row);
  *picture = std::move(file);
}

void DecodeBmp(SourceBytes& source, const SourceHeaders& h, const Palette* target, bool note,
               std::size_t strip_pixels, PixelBuffer* file, DecodedSource* d) {
  const BmpGeometry g = BmpGeometryOf(h, d);
  if (d->result != kConverted) return;
  const std::int32_t height = g.height;
  const std::uint16_t bits = g.bits;
  const std::int64_t rows = d->height;
  source.at = g.header_end;
  if (bits == 8) {
    d->indexed = true;
    if (h.bmp_kind == kBmpCoreHeader) {
      ReadBmpCorePaletteBytes(d->palette, h.bmp_file, source);
    } else {
      ReadBmpInfoPaletteBytes(d->palette, h.bmp_info, source);
    }
    SeekBmpPixelDataBytes(h.bmp_file, source);
    d->pixels = ReadBmpIndexedRowsBytes(d->width, height, source);
    return;
  }
  SeekBmpPixelDataBytes(h.bmp_file, source);
  // The RGB picture the stream reader would obtain must pass its budget
  // before the matched one is obtained.
  std::uint64_t rgb_bytes = 0;
  std::uint64_t bytes = 0;
  if (!PictureBytes(d->width, rows, 3, &rgb_bytes) ||
      !WithinDecodeBudget(rgb_bytes, SourceRemaining(source), kBmpExpansion) ||
      !PictureBytes(d->width, rows, 1, &bytes)) {
    return;
  }
  const std::size_t step = bits == 32 ? 4 : 3;
  const auto width = static_cast<std::size_t>(d->width);
  const std::size_t strip_rows = std::max<std::size_t>(1, strip_pixels / width);
  const int four_byte_pixels = bits == 32 ? 1 : 0;
  if (target != nullptr) {
    PixelBuffer matched = ObtainUnsetBuffer(bytes);
    if (matched.empty()) return;
    const std::uint64_t payload = width * step;
    const std::uint64_t stride = (payload + 3) / 4 * 4;
    const auto last = static_cast<std::uint64_t>(rows - 1) * stride;
    MissCounts* misses = note ? &d->misses : nullptr;
    if (source.at <= source.size && source.size - source.at >= last + payload) {
      // Every row is in the file whole: matched where it lies, top row first.
      const std::uint8_t* top = source.data + source.at + (height < 0 ? 0 : last);
      const auto row_step = static_cast<std::ptrdiff_t>(stride);
      RemapBgrRows(top, height < 0 ? row_step : -row_step, step, matched.data(), *target,
                   static_cast<std::uint16_t>(d->width), static_cast<std::uint16_t>(rows), misses);
    } else {
      StripMatch m{target, matched.data(), width, misses};
      if (ReadBmpRgbStrips(d->width, height, four_byte_pixels, source, strip_rows, MatchStrip,
                           &m) != kPass) {
        return;
      }
    }
    if (!note || d->misses.complete) {
      d->matched = true;
      d->noted = note;
      d->pixels = std::move(matched);
      return;
    }
    // Too many misses to note: the RGB picture is made, to be counted whole.
    d->misses = MissCounts{};
  }
  if (rgb_bytes <= file->size() && source.at > 0) {
    RgbInPlace(*file, source.at, d->width, height, step, &d->pixels);
    return;
  }
  PixelBuffer rgb = ObtainUnsetBuffer(rgb_bytes);
  if (rgb.empty()) return;
  StripMatch m{nullptr, rgb.data(), width, nullptr};
  if (ReadBmpRgbStrips(d->width, height, four_byte_pixels, source, strip_rows, MatchStrip, &m) !=
      kPass) {
    return;
  }
  d->pixels = std::move(rgb);
}

// Truecolour rows matched to *target in strips as the libdeflate decoder makes
// them, while they are in cache, as DecodeBmp matches BMP rows; false, with
// d as it was, when that decoder declines the file.
bool MatchPngRows(const std::uint8_t* data, std::size_t size, const Palette& target, bool note,
                  std::size_t strip_pixels, DecodedSource* d) {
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
  StripMatch m{&target, matched.data(), static_cast<std::size_t>(d->width),
               note ? &d->misses : nullptr};
  PixelBuffer rgb;
  if (DecodePngFastRows(data, size, strip_pixels, MatchStrip, &m, &rgb) != kPngFastDecoded) {
    d->misses = MissCounts{};
    return false;
  }
  if (!note || d->misses.complete) {
    d->matched = true;
    d->noted = note;
    d->pixels = std::move(matched);
    return true;
  }
  // Too many misses to note: the RGB picture, to be counted whole.
  d->misses = MissCounts{};
  d->pixels = std::move(rgb);
  return true;
}

void DecodePng(const std::uint8_t* data, std::size_t size, const SourceHeaders& h,
               const Palette* target, bool note, std::size_t strip_pixels, DecodedSource* d) {
  if (!IsSideSupported(h.png.width) || !IsSideSupported(h.png.height)) {
    d->result = kUnsupportedSize;
    return;
  }
  d->width = static_cast<std::int32_t>(h.png.width);
  d->height = static_cast<std::int32_t>(h.png.height);
  if (h.png.bytes[kPngColorType] == kPngColorPalette) {
    d->indexed = true;
    SourceBytes source{data, size, kPngHeaderBytes};
    ReadPngPaletteBytes(d->palette, source);
  } else if (target != nullptr && MatchPngRows(data, size, *target, note, strip_pixels, d)) {
    return;
  }
  d->pixels = DecodePngMemory(data, size);
}

}  // namespace

int ProbeSourceBytes(const std::uint8_t* data, std::size_t size, SourceHeaders* h) {
  // The first probe to accept decides the kind, so PCX goes before BMP and BMP before PNG.
  if (ProbePcx(data, size, h)) return h->kind = kSourcePcx;
  if (ProbeBmp(data, size, h)) return h->kind = kSourceBmp;
  if (ProbePng(data, size, h)) return h->kind = kSourcePng;
  return h->kind = kSourceNone;
}

void DecodeSourceBytes(PixelBuffer& file, const Palette* target, SourceHeaders* h, DecodedSource* d,
                       bool note, std::size_t strip_pixels) {
  const std::uint8_t* data = file.data();
  const std::size_t size = file.size();
  SourceBytes source{data, size, 0};
  switch (ProbeSourceBytes(data, size, h)) {
    case kSourcePcx:
      DecodePcx(source, *h, d);
      break;
    case kSourceBmp:
      DecodeBmp(source, *h, target, note, strip_pixels, &file, d);
      break;
    case kSourcePng:
      DecodePng(data, size, *h, target, note, strip_pixels, d);
      break;
    default:
      d->result = kNotSupported;
  }
}
