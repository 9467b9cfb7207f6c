// BMP sources: "BM", then every header and layout of formats/bmp/bmp_kinds.h.
// Uncompressed 8, 24 and 32 bits under a 12- or 40-byte header are read as
// they always were: truecolour rows matched to the target palette where they
// lie when the reader holds the whole file, so their RGB picture is never
// made. The other layouts decode through the layouts' own readers.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "convert/palette.h"
#include "convert/source_kinds.h"
#include "formats/bmp/bmp.h"
#include "formats/bmp/bmp_kinds.h"
#include "formats/buffer.h"
#include "formats/bytes.h"

void MatchStrip(void* context, std::size_t first_row, std::size_t rows, const std::uint8_t* rgb) {
  auto* m = static_cast<StripMatch*>(context);
  if (m->target == nullptr) {
    std::memcpy(m->out + first_row * m->width * 3, rgb, rows * m->width * 3);
    return;
  }
  const auto w = static_cast<std::uint16_t>(m->width);
  const auto h = static_cast<std::uint16_t>(rows);
  std::uint8_t* out = m->out + first_row * m->width;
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

namespace {

bool IsBmpBitCountAccepted(std::uint16_t bits) { return bits == 8 || bits == 24 || bits == 32; }

// The records as the probe's first bytes hold them, and their fields.
struct BmpHeaders {
  BmpFileHeader file;
  int kind = kBmpOtherHeader;
  BmpCoreHeader core;
  BmpInfoHeader info;
  std::int32_t width = 0;
  std::int32_t height = 0;  // as stored: negative for rows stored top first
  std::uint16_t bits = 0;
  std::uint64_t header_end = 0;
};

BmpHeaders HeadersOf(const SourceProbe& probe) {
  BmpHeaders h;
  const std::uint8_t* b = probe.first.data();
  std::memcpy(h.file.bytes.data(), b, h.file.bytes.size());
  const std::uint8_t* record = b + kBmpFileHeaderBytes;
  const std::uint32_t size = LoadLe32(record + kBiSize);
  h.header_end = kBmpFileHeaderBytes;
  if (size == kBmpCoreHeaderBytes) {
    h.kind = kBmpCoreHeader;
    std::memcpy(h.core.bytes.data(), record, h.core.bytes.size());
    h.width = LoadLe16(&h.core.bytes[kBcWidth]);
    h.height = LoadLe16(&h.core.bytes[kBcHeight]);
    h.bits = LoadLe16(&h.core.bytes[kBcBitCount]);
    h.header_end += kBmpCoreHeaderBytes;
  } else if (size == kBmpInfoHeaderBytes) {
    h.kind = kBmpInfoHeader;
    std::memcpy(h.info.bytes.data(), record, h.info.bytes.size());
    h.width = static_cast<std::int32_t>(LoadLe32(&h.info.bytes[kBiWidth]));
    h.height = static_cast<std::int32_t>(LoadLe32(&h.info.bytes[kBiHeight]));
    h.bits = LoadLe16(&h.info.bytes[kBiBitCount]);
    h.header_end += kBmpInfoHeaderBytes;
  }
  return h;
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
  const std::size_t stride = (payload + 3) / 4 * 4;
  const std::size_t out_row = w * 3;
  std::uint8_t* base = file.data();
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint64_t offset = start + static_cast<std::uint64_t>(r) * stride;
    const std::uint64_t left = offset < size ? size - offset : 0;
    const auto there = static_cast<std::size_t>(std::min<std::uint64_t>(left, payload));
    const std::size_t whole = there / step;
    std::uint8_t* out = base + r * out_row;
    const std::uint8_t* pixel = base + (there != 0 ? offset : 0);
    for (std::size_t x = 0; x < whole; ++x, pixel += step, out += 3) {
      const std::uint8_t b = pixel[0];
      const std::uint8_t g = pixel[1];
      const std::uint8_t red = pixel[2];
      out[0] = red;
      out[1] = g;
      out[2] = b;
    }
    if (whole < w) {
      std::array<std::uint8_t, 4> last{};
      std::memcpy(last.data(), pixel, there - whole * step);
      out[0] = last[2];
      out[1] = last[1];
      out[2] = last[0];
      std::memset(out + 3, 0, (w - whole - 1) * 3);
    }
  }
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

// Every row matched to target where a deferred reader's window holds it, as
// many rows at a time as the window holds whole, in file order; each row
// (payload bytes, stride apart from start on) is in the file. False when the
// window comes up short of a row: a read failed, or the file shrank.
bool MatchRowsInWindows(SourceReader& reader, std::uint64_t start, std::size_t stride,
                        std::size_t payload, std::size_t step, bool top_first, std::uint16_t width,
                        std::uint16_t rows, const Palette& target, std::uint8_t* matched) {
  std::size_t done = 0;  // rows matched, in file order
  while (done < rows) {
    SourceSeek(reader, start + static_cast<std::uint64_t>(done) * stride);
    const std::uint8_t* bytes = nullptr;
    const std::size_t there = SourceSpanOf(reader, payload, &bytes);
    if (there < payload) return false;
    const std::size_t n = std::min<std::size_t>(rows - done, 1 + (there - payload) / stride);
    const auto step_rows = static_cast<std::ptrdiff_t>(stride);
    if (top_first) {
      RemapBgrRows(bytes, step_rows, step, matched + done * width, target, width,
                   static_cast<std::uint16_t>(n), nullptr);
    } else {
      // File rows done on are the picture's rows - 1 - done upwards.
      RemapBgrRows(bytes + (n - 1) * stride, -step_rows, step, matched + (rows - done - n) * width,
                   target, width, static_cast<std::uint16_t>(n), nullptr);
    }
    done += n;
  }
  return true;
}

// The truecolour rows from the position on: matched to the wish's target
// (where they lie when the file is whole and holds them all, else in strips),
// or the RGB picture, made in the file's own buffer when the reader hands it
// over.
void DecodeTruecolour(SourceReader& reader, const BmpHeaders& h, const DecodeWish& wish,
                      DecodedSource* d) {
  const std::int64_t rows = d->height;
  // The RGB picture the plain reader would obtain must pass its budget
  // before the matched one is obtained.
  std::uint64_t rgb_bytes = 0;
  std::uint64_t bytes = 0;
  if (!PictureBytes(d->width, rows, 3, &rgb_bytes) ||
      !WithinDecodeBudget(rgb_bytes, SourceRemaining(reader), kBmpExpansion) ||
      !PictureBytes(d->width, rows, 1, &bytes)) {
    return;
  }
  const std::size_t step = h.bits == 32 ? 4 : 3;
  const auto width = static_cast<std::size_t>(d->width);
  const std::size_t strip_rows = std::max<std::size_t>(1, wish.strip_pixels / width);
  const int four_byte_pixels = h.bits == 32 ? 1 : 0;
  const std::uint64_t start = SourceTell(reader);
  if (wish.target != nullptr) {
    PixelBuffer matched = ObtainUnsetBuffer(bytes);
    if (matched.empty()) return;
    const std::uint64_t payload = width * step;
    const std::uint64_t stride = (payload + 3) / 4 * 4;
    const auto last = static_cast<std::uint64_t>(rows - 1) * stride;
    MissCounts* misses = wish.note ? &d->misses : nullptr;
    // Whether the file holds every row whole (its length may change when it
    // is read whole and found shorter).
    const auto rows_held = [&] {
      const std::uint64_t length = SourceLength(reader);
      return start <= length && length - start >= last + payload;
    };
    // A deferred reader's rows are matched in its window, while they are in
    // cache, unless misses are noted: their first pixels are counted in the
    // picture's order, which a bottom-up file's windows do not follow.
    if (reader.deferred && rows_held() && misses == nullptr &&
        MatchRowsInWindows(reader, start, static_cast<std::size_t>(stride),
                           static_cast<std::size_t>(payload), step, h.height < 0,
                           static_cast<std::uint16_t>(d->width), static_cast<std::uint16_t>(rows),
                           *wish.target, matched.data())) {
      SourceNoteGrowth(reader);
      d->matched = true;
      d->pixels = std::move(matched);
      return;
    }
    if (SourceFailed(reader)) return;
    // A window came up short: the file is read whole, as it now is.
    SourceSeek(reader, start);
    const std::uint8_t* whole = SourceWholeBytes(reader);
    if (whole != nullptr && rows_held()) {
      // Every row is in the file whole: matched where it lies, top row first.
      const std::uint8_t* top = whole + start + (h.height < 0 ? 0 : last);
      const auto row_step = static_cast<std::ptrdiff_t>(stride);
      RemapBgrRows(top, h.height < 0 ? row_step : -row_step, step, matched.data(), *wish.target,
                   static_cast<std::uint16_t>(d->width), static_cast<std::uint16_t>(rows), misses);
    } else {
      StripMatch m{wish.target, matched.data(), width, misses};
      if (ReadBmpRgbStrips(d->width, h.height, four_byte_pixels, reader, strip_rows, MatchStrip,
                           &m) != kPass) {
        return;
      }
    }
    if (!wish.note || d->misses.complete) {
      d->matched = true;
      d->noted = wish.note;
      d->pixels = std::move(matched);
      return;
    }
    // Too many misses to note: the RGB picture is made, to be counted whole.
    d->misses = MissCounts{};
  }
  if (SourceWholeBytes(reader) != nullptr && rgb_bytes <= SourceLength(reader) && start > 0) {
    PixelBuffer file = TakeSourceBytes(reader);
    if (!file.empty()) {
      RgbInPlace(file, start, d->width, h.height, step, &d->pixels);
      return;
    }
  }
  PixelBuffer rgb = ObtainUnsetBuffer(rgb_bytes);
  if (rgb.empty()) return;
  StripMatch m{nullptr, rgb.data(), width, nullptr};
  if (ReadBmpRgbStrips(d->width, h.height, four_byte_pixels, reader, strip_rows, MatchStrip, &m) !=
      kPass) {
    return;
  }
  d->pixels = std::move(rgb);
}

}  // namespace

namespace {

int ProbeBmpToday(SourceProbe* probe);

int FormatOf(const BmpFacts& f) {
  if (f.compression == kBmpRle8) return kFormatBmpRle8;
  if (f.compression == kBmpRle4) return kFormatBmpRle4;
  switch (f.bits) {
    case 1:
      return kFormatBmp1;
    case 2:
      return kFormatBmp2;
    case 4:
      return kFormatBmp4;
    case 8:
      return kFormatBmp8;
    case 16:
      return kFormatBmp16;
    case 24:
      return kFormatBmp24;
    default:
      return f.compression == kBmpRgb ? kFormatBmp32 : kFormatBmpMasked32;
  }
}

// The layouts beyond the ones read as they always were: taken, refused with
// the reason, or cut inside their header.
int ProbeBmpLayout(SourceReader& reader, SourceProbe* probe) {
  BmpFacts f;
  std::string reason;
  const std::uint64_t length = SourceLength(reader);
  if (ReadBmpFacts(probe->first.data(), probe->held, length, &f, &reason) != kPass) {
    const std::uint32_t size = LoadLe32(&probe->first[kBmpFileHeaderBytes + kBiSize]);
    if (length < kBmpFileHeaderBytes + std::uint64_t{size} &&
        reason.find("ends inside") != std::string::npos) {
      return kProbeCut;
    }
    probe->reason = std::move(reason);
    return kProbeRefused;
  }
  probe->format = FormatOf(f);
  probe->width = f.width;
  probe->height = f.rows;
  probe->channels = f.bits <= 8 ? 1 : 3;
  return kProbeTaken;
}

}  // namespace

int ProbeBmpKind(SourceReader& reader, SourceProbe* probe) {
  const int verdict = ProbeBmpToday(probe);
  if (verdict != kProbeNo) return verdict;
  const auto& b = probe->first;
  if (probe->held < 2 || b[kBfType] != 'B' || b[kBfType + 1] != 'M') return kProbeNo;
  return ProbeBmpLayout(reader, probe);
}

namespace {

// The kinds read as they always were: "BM", a 12- or 40-byte header, 8, 24 or
// 32 bits, uncompressed.
int ProbeBmpToday(SourceProbe* probe) {
  const auto& b = probe->first;
  const std::size_t held = probe->held;
  if (held < 2 || b[kBfType] != 'B' || b[kBfType + 1] != 'M') return kProbeNo;
  const std::size_t at = kBmpFileHeaderBytes;
  // Cut short of the header record it names, its missing bytes would be taken as zeros.
  if (held < at + kBiSize + 4) return kProbeCut;  // which header follows is not even known
  const std::uint32_t size_field = LoadLe32(&b[at + kBiSize]);
  if (size_field == kBmpCoreHeaderBytes && held < at + kBmpCoreHeaderBytes) return kProbeCut;
  if (size_field == kBmpInfoHeaderBytes && held < at + kBmpInfoHeaderBytes) {
    if (held >= at + kBiBitCount + 2 && !IsBmpBitCountAccepted(LoadLe16(&b[at + kBiBitCount]))) {
      return kProbeNo;
    }
    const bool compression_held = held >= at + kBiCompression + 4;
    return !compression_held || LoadLe32(&b[at + kBiCompression]) == 0 ? kProbeCut : kProbeNo;
  }
  const BmpHeaders h = HeadersOf(*probe);
  if (h.kind == kBmpOtherHeader || !IsBmpBitCountAccepted(h.bits)) return kProbeNo;
  if (h.kind == kBmpInfoHeader && LoadLe32(&h.info.bytes[kBiCompression]) != 0) return kProbeNo;
  probe->format = h.bits == 8 ? kFormatBmp8 : h.bits == 24 ? kFormatBmp24 : kFormatBmp32;
  probe->width = h.width;
  probe->height = BmpRows(h.height);
  probe->channels = h.bits == 8 ? 1 : 3;
  return kProbeTaken;
}

}  // namespace

void DecodeBmpKind(SourceReader& reader, const SourceProbe& probe, const DecodeWish& wish,
                   DecodedSource* d) {
  BmpFacts f;
  std::string reason;
  if (ReadBmpFacts(probe.first.data(), probe.held, SourceLength(reader), &f, &reason) == kPass &&
      IsBmpNewLayout(f)) {
    d->indexed = f.bits <= 8;
    if (d->indexed) ReadBmpPaletteOf(reader, f, &d->palette);
    d->pixels = DecodeBmpLayout(reader, f);
    if (d->pixels.empty()) {
      d->reason = EmptyPictureReason("BMP", f.width, f.rows, d->indexed ? 1 : 3,
                                     SourceLength(reader), BmpLayoutExpansion(f));
    }
    return;
  }
  const BmpHeaders h = HeadersOf(probe);
  SourceSeek(reader, h.header_end);
  if (h.bits != 8) {
    SeekBmpPixelData(h.file, reader);
    DecodeTruecolour(reader, h, wish, d);
    return;
  }
  d->indexed = true;
  if (h.kind == kBmpCoreHeader) {
    ReadBmpCorePalette(d->palette, h.file, reader);
  } else {
    ReadBmpInfoPalette(d->palette, h.info, reader);
  }
  SeekBmpPixelData(h.file, reader);
  d->pixels = ReadBmpIndexedRows(d->width, h.height, reader);
}
