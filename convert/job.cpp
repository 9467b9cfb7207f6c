#include "convert/job.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "convert/crop.h"
#include "convert/output_file.h"
#include "convert/palette.h"
#include "convert/path.h"
#include "convert/source_decode.h"
#include "formats/bmp/bmp.h"
#include "formats/buffer.h"
#include "formats/bytes.h"
#include "formats/pcx/pcx.h"
#include "formats/png/png_reader.h"
#include "formats/source_buffer.h"
#include "formats/stream.h"

namespace {

bool IsPlaneCountAccepted(std::uint8_t planes) { return planes == 1 || planes == 3 || planes == 4; }

bool IsBmpBitCountAccepted(std::uint16_t bits) { return bits == 8 || bits == 24 || bits == 32; }

bool ProbePcx(std::FILE* stream, SourceHeaders* h) {
  if (ReadPcxHeader(h->pcx, stream) != 1) return false;
  const auto& b = h->pcx.bytes;
  return IsPcxRle(h->pcx) == kPass && b[kPcxBitsPerPixel] == 8 &&
         IsPlaneCountAccepted(b[kPcxPlanes]);
}

bool ProbeBmp(std::FILE* stream, SourceHeaders* h) {
  ReadBmpFileHeader(h->bmp_file, stream);
  if (IsBmp(h->bmp_file) != kPass) return false;
  h->bmp_kind = BmpHeaderKind(stream);
  if (h->bmp_kind == kBmpCoreHeader) {
    ReadBmpCoreHeader(h->bmp_core, stream);
    return IsBmpBitCountAccepted(LoadLe16(&h->bmp_core.bytes[kBcBitCount]));
  }
  if (h->bmp_kind == kBmpInfoHeader) {
    ReadBmpInfoHeader(h->bmp_info, stream);
    return IsBmpBitCountAccepted(LoadLe16(&h->bmp_info.bytes[kBiBitCount])) &&
           LoadLe32(&h->bmp_info.bytes[kBiCompression]) == 0;
  }
  return false;
}

bool ProbePng(std::FILE* stream, SourceHeaders* h) {
  ReadPngHeader(h->png, stream);
  const std::uint8_t color_type = h->png.bytes[kPngColorType];
  return IsPng(h->png) == kPass && color_type != kPngColorGray &&
         color_type != kPngColorGrayAlpha && h->png.bytes[kPngBitDepth] >= 8;
}

// Each test starts from the start of the file; the first that accepts wins and
// leaves the stream right after the header it read.
int ProbeHeaders(std::FILE* stream, SourceHeaders* h) {
  std::rewind(stream);
  if (ProbePcx(stream, h)) return h->kind = kSourcePcx;
  std::rewind(stream);
  if (ProbeBmp(stream, h)) return h->kind = kSourceBmp;
  std::rewind(stream);
  if (ProbePng(stream, h)) return h->kind = kSourcePng;
  return h->kind = kSourceNone;
}

bool IsSideSupported(std::int64_t side) { return side >= 1 && side <= kMaxSide; }

Palette GreyRamp() {
  Palette p{};
  for (int i = 0; i < 256; ++i) {
    p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = static_cast<std::uint8_t>(i);
  }
  return p;
}

// A one-plane PCX whose trailer does not follow its rows may still end with
// one: the marker 769 bytes before the end of the file, after the header.
int ReadPcxPaletteFromEnd(Palette& palette, std::FILE* stream) {
  const std::int64_t length = StreamLength(stream);
  const std::int64_t marker = length - static_cast<std::int64_t>(kPcxTrailerBytes);
  if (marker < static_cast<std::int64_t>(kPcxHeaderBytes)) return kFail;
  if (StreamSeek(stream, marker, SEEK_SET) != 0) return kFail;
  return ReadPcxPalette(palette, stream);
}

void DecodePcxSource(std::FILE* stream, const SourceHeaders& h, DecodedSource* d) {
  d->width = PcxWidth(h.pcx);
  d->height = PcxHeight(h.pcx);
  if (!IsSideSupported(d->width) || !IsSideSupported(d->height)) {
    d->result = kUnsupportedSize;
    return;
  }
  StreamSeek(stream, static_cast<std::int64_t>(kPcxHeaderBytes), SEEK_SET);
  if (h.pcx.bytes[kPcxPlanes] == 1) {
    d->indexed = true;
    d->pixels = DecodePcx8(h.pcx, stream);
    if (d->pixels.empty()) return;
    d->palette = GreyRamp();
    if (ReadPcxPalette(d->palette, stream) != kPass) ReadPcxPaletteFromEnd(d->palette, stream);
  } else {
    d->pixels = DecodePcx24(h.pcx, stream);
  }
}

void DecodeBmpSource(std::FILE* stream, const SourceHeaders& h, DecodedSource* d) {
  std::int32_t height = 0;
  std::uint16_t bits = 0;
  std::int64_t header_end = kBmpFileHeaderBytes;
  if (h.bmp_kind == kBmpCoreHeader) {
    d->width = LoadLe16(&h.bmp_core.bytes[kBcWidth]);
    height = LoadLe16(&h.bmp_core.bytes[kBcHeight]);
    bits = LoadLe16(&h.bmp_core.bytes[kBcBitCount]);
    header_end += kBmpCoreHeaderBytes;
  } else {
    d->width = static_cast<std::int32_t>(LoadLe32(&h.bmp_info.bytes[kBiWidth]));
    height = static_cast<std::int32_t>(LoadLe32(&h.bmp_info.bytes[kBiHeight]));
    bits = LoadLe16(&h.bmp_info.bytes[kBiBitCount]);
    header_end += kBmpInfoHeaderBytes;
  }
  const std::int64_t rows = BmpRows(height);
  if (!IsSideSupported(d->width) || !IsSideSupported(rows)) {
    d->result = kUnsupportedSize;
    return;
  }
  d->height = static_cast<std::int32_t>(rows);
  StreamSeek(stream, header_end, SEEK_SET);
  if (bits == 8) {
    d->indexed = true;
    if (h.bmp_kind == kBmpCoreHeader) {
      ReadBmpCorePalette(d->palette, h.bmp_file, stream);
    } else {
      ReadBmpInfoPalette(d->palette, h.bmp_info, stream);
    }
    SeekBmpPixelData(h.bmp_file, stream);
    d->pixels = ReadBmpIndexedRows(d->width, height, stream);
  } else {
    SeekBmpPixelData(h.bmp_file, stream);
    d->pixels = ReadBmpRgbRows(d->width, height, bits == 32 ? 1 : 0, stream);
  }
}

void DecodePngSource(std::FILE* stream, const SourceHeaders& h, DecodedSource* d) {
  if (!IsSideSupported(h.png.width) || !IsSideSupported(h.png.height)) {
    d->result = kUnsupportedSize;
    return;
  }
  d->width = static_cast<std::int32_t>(h.png.width);
  d->height = static_cast<std::int32_t>(h.png.height);
  if (h.png.bytes[kPngColorType] == kPngColorPalette) {
    d->indexed = true;
    StreamSeek(stream, static_cast<std::int64_t>(kPngHeaderBytes), SEEK_SET);
    ReadPngPalette(d->palette, stream);
  }
  std::rewind(stream);
  d->pixels = DecodePng(stream);
}

int FormatOf(const SourceHeaders& h) {
  switch (h.kind) {
    case kSourcePcx:
      return h.pcx.bytes[kPcxPlanes] == 1   ? kFormatPcx8
             : h.pcx.bytes[kPcxPlanes] == 3 ? kFormatPcx24
                                            : kFormatPcx32;
    case kSourceBmp: {
      const std::uint16_t bits = h.bmp_kind == kBmpCoreHeader
                                     ? LoadLe16(&h.bmp_core.bytes[kBcBitCount])
                                     : LoadLe16(&h.bmp_info.bytes[kBiBitCount]);
      return bits == 8 ? kFormatBmp8 : bits == 24 ? kFormatBmp24 : kFormatBmp32;
    }
    case kSourcePng: {
      const bool deep = h.png.bytes[kPngBitDepth] == 16;
      switch (h.png.bytes[kPngColorType]) {
        case kPngColorPalette:
          return kFormatPngPalette;
        case kPngColorRgb:
          return deep ? kFormatPngRgb16 : kFormatPngRgb;
        case kPngColorRgbAlpha:
          return deep ? kFormatPngRgba16 : kFormatPngRgba;
        default:
          return kFormatUnknown;
      }
    }
    default:
      return kFormatUnknown;
  }
}

void DecodeStream(std::FILE* stream, SourceHeaders& h, DecodedSource* d);

// Decodes the open source, read whole into memory when it is not too large
// (truecolour BMP rows then matched to *target as they are read, unless target
// is null); afterwards d->pixels holds exactly the picture the header
// announced, or the result says why not.
void DecodeSource(std::FILE* stream, const Palette* target, DecodedSource* d) {
  SourceFile file;
  SourceHeaders h;
  if (ReadWholeSource(stream, kMaxBufferedSource, &file) == kPass) {
    DecodeSourceBytes(file.bytes, target, &h, d);
  } else {
    DecodeStream(stream, h, d);
  }
  d->format = FormatOf(h);
  if (d->result != kConverted) return;
  std::uint64_t expected = 0;
  if (!PictureBytes(d->width, d->height, d->indexed || d->matched ? 1 : 3, &expected) ||
      d->pixels.size() != expected) {
    d->pixels.clear();
    d->result = kDecodeFailed;
  }
}

// The same steps on the stream, for sources too large to hold.
void DecodeStream(std::FILE* stream, SourceHeaders& h, DecodedSource* d) {
  switch (ProbeHeaders(stream, &h)) {
    case kSourcePcx:
      DecodePcxSource(stream, h, d);
      break;
    case kSourceBmp:
      DecodeBmpSource(stream, h, d);
      break;
    case kSourcePng:
      DecodePngSource(stream, h, d);
      break;
    default:
      d->result = kNotSupported;
  }
}

int WriteOutput(const char* output_path, std::int32_t width, std::int32_t height,
                const std::uint8_t* pixels, const Palette& palette) {
  std::string temp_path;
  std::FILE* out = CreateTemporaryOutput(output_path, &temp_path);
  if (out == nullptr) return kWriteFailed;
  const auto w = static_cast<std::uint16_t>(width);
  const auto h = static_cast<std::uint16_t>(height);
  WritePcxHeader(w, h, out);
  WritePcxBody(w, h, pixels, palette, out);
  const bool written = std::ferror(out) == 0 && std::fflush(out) == 0;
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed || CommitTemporaryOutput(temp_path, output_path) != kPass) {
    DiscardTemporaryOutput(temp_path);
    return kWriteFailed;
  }
  return kConverted;
}

}  // namespace

int ProbeSource(std::FILE* stream) {
  // One read of the most any probe looks at, every probe from that buffer.
  std::array<std::uint8_t, kProbeBytes> first{};
  const std::size_t got = ReadBytes(stream, first.data(), first.size());
  SourceHeaders h;
  const int kind = ProbeSourceBytes(first.data(), got, &h);
  std::rewind(stream);
  return kind;
}

namespace {

// ConvertSource, or with write false everything but the output file.
int ConvertOrCheck(const char* source_path, const char* folder, int crop, const Palette& palette,
                   ConvertOutcome* outcome, bool write, SourceStats* stats) {
  ConvertOutcome result;
  const int built = BuildOutputPath(folder, source_path, result.output_path);
  if (outcome != nullptr) *outcome = result;
  if (built != kPass) return kPathTooLong;

  PixelBuffer current;
  std::int32_t width = 0;
  std::int32_t height = 0;
  {
    UniqueFile source(std::fopen(source_path, "rb"));
    if (!source) return kCannotOpen;
    DecodedSource d;
    // The colour check needs the source's own pixels, so rows are matched
    // while read only when no statistics are asked for.
    DecodeSource(source.get(), stats == nullptr ? &palette : nullptr, &d);
    if (stats != nullptr) {
      stats->format = d.format;
      if (d.result == kConverted) {
        stats->width = d.width;
        stats->height = d.height;
      }
    }
    if (d.result != kConverted) return d.result;
    width = d.width;
    height = d.height;
    if (d.matched) {
      current = std::move(d.pixels);
    } else {
      current =
          ObtainBuffer(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height));
    }
    if (current.empty()) return kDecodeFailed;
    const auto w = static_cast<std::uint16_t>(width);
    const auto h = static_cast<std::uint16_t>(height);
    // With statistics, the matcher notes its misses, so the check need not
    // read the picture again.
    MissRuns rgb_misses;
    IndexedMisses indexed_misses;
    const MissRuns* rgb_noted = nullptr;
    const IndexedMisses* indexed_noted = nullptr;
    if (d.indexed && stats != nullptr) {
      RemapIndexedNotingMisses(d.pixels.data(), current.data(), d.palette, palette, w, h,
                               &indexed_misses);
      indexed_noted = &indexed_misses;
    } else if (d.indexed) {
      RemapIndexed(d.pixels.data(), current.data(), d.palette, palette, w, h);
    } else if (!d.matched && stats != nullptr) {
      RemapRgbNotingMisses(d.pixels.data(), current.data(), palette, w, h, &rgb_misses);
      rgb_noted = &rgb_misses;
    } else if (!d.matched) {
      RemapRgb(d.pixels.data(), current.data(), palette, w, h);
    }
    if (stats != nullptr) {
      const int checked =
          CheckColours(d.pixels.data(), d.indexed ? &d.palette : nullptr, current.data(), palette,
                       width, height, stats, rgb_noted, indexed_noted);
      if (checked != kConverted) return checked;
    }
    // The decoded picture and the source go here, before the output is
    // created: a source converted into its own folder is read completely first.
  }

  if (crop != 0) {
    CropResult cropped;
    if (CropToContent(width, height, current.data(), cropped) == nullptr) return kDecodeFailed;
    if (stats != nullptr) {
      stats->cropped = 1;
      stats->crop_left = cropped.left;
      stats->crop_top = cropped.top;
      stats->crop_width = cropped.width;
      stats->crop_height = cropped.height;
    }
    current = std::move(cropped.pixels);
    width = cropped.width;
    height = cropped.height;
  }

  if (write) {
    const int written = WriteOutput(result.output_path, width, height, current.data(), palette);
    if (written != kConverted) return written;
  }
  result.width = width;
  result.height = height;
  if (outcome != nullptr) *outcome = result;
  return kConverted;
}

}  // namespace

int ConvertSource(const char* source_path, const char* folder, int crop, const Palette& palette,
                  ConvertOutcome* outcome, SourceStats* stats) {
  return ConvertOrCheck(source_path, folder, crop, palette, outcome, true, stats);
}

int CheckSource(const char* source_path, const char* folder, int crop, const Palette& palette,
                ConvertOutcome* outcome, SourceStats* stats) {
  return ConvertOrCheck(source_path, folder, crop, palette, outcome, false, stats);
}

const char* DescribeConvertResult(int result) {
  switch (result) {
    case kConverted:
      return "converted";
    case kCannotOpen:
      return "cannot open";
    case kNotSupported:
      return "not a supported image";
    case kUnsupportedSize:
      return "unsupported size (width and height must be 1 to 65535)";
    case kPathTooLong:
      return "output path too long (more than 259 bytes)";
    case kDecodeFailed:
      return "cannot decode (damaged data, or not enough memory)";
    case kWriteFailed:
      return "write failed";
    case kHasUnmatched:
      return "colours not in the palette";
    default:
      return "unknown failure";
  }
}
