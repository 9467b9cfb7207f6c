#include "convert/job.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/crop.h"
#include "convert/file_access.h"
#include "convert/output_file.h"
#include "convert/palette.h"
#include "convert/path.h"
#include "convert/source_decode.h"
#include "formats/bmp/bmp.h"
#include "formats/buffer.h"
#include "formats/bytes.h"
#include "formats/diagnostics.h"
#include "formats/pcx/pcx.h"
#include "formats/png/png_reader.h"
#include "formats/png/png_writer.h"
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
// A file shorter than the PCX header, or than the BMP file header and the
// header record it names, whose probe fields accept as far as it holds them.
// Its missing bytes would otherwise be taken as zeros.
bool IsCutInHeaderBytes(const std::uint8_t* data, std::size_t size) {
  if (size >= kPcxHeaderBytes) return false;
  std::array<std::uint8_t, kPcxHeaderBytes> b{};
  std::memcpy(b.data(), data, size);
  const auto length = static_cast<std::int64_t>(size);
  const auto holds = [length](std::size_t offset, std::size_t bytes) {
    return static_cast<std::int64_t>(offset + bytes) <= length;
  };
  if (b[kPcxManufacturer] == kPcxManufacturerZsoft) {
    return holds(kPcxBitsPerPixel, 1) && b[kPcxEncoding] == kPcxEncodingRle &&
           b[kPcxBitsPerPixel] == 8 &&
           (!holds(kPcxPlanes, 1) || IsPlaneCountAccepted(b[kPcxPlanes]));
  }
  if (b[kBfType] != 'B' || b[kBfType + 1] != 'M') return false;
  const std::size_t at = kBmpFileHeaderBytes;
  if (!holds(at + kBiSize, 4)) return true;  // which header follows is not even known
  const std::uint32_t size_field = LoadLe32(&b[at + kBiSize]);
  if (size_field == kBmpCoreHeaderBytes) return !holds(at, kBmpCoreHeaderBytes);
  if (size_field != kBmpInfoHeaderBytes || holds(at, kBmpInfoHeaderBytes)) return false;
  if (holds(at + kBiBitCount, 2) && !IsBmpBitCountAccepted(LoadLe16(&b[at + kBiBitCount]))) {
    return false;
  }
  return !holds(at + kBiCompression, 4) || LoadLe32(&b[at + kBiCompression]) == 0;
}

// IsCutInHeaderBytes on the stream's file, read from its start; the stream is
// back at its start afterwards.
bool IsCutInHeader(std::FILE* stream) {
  const std::int64_t length = StreamLength(stream);
  if (length < 0 || length >= static_cast<std::int64_t>(kPcxHeaderBytes)) return false;
  std::array<std::uint8_t, kPcxHeaderBytes> b{};
  std::rewind(stream);
  const bool whole = ReadBytes(stream, b.data(), static_cast<std::size_t>(length)) ==
                     static_cast<std::size_t>(length);
  std::rewind(stream);
  return whole && IsCutInHeaderBytes(b.data(), static_cast<std::size_t>(length));
}

int ProbeHeaders(std::FILE* stream, SourceHeaders* h) {
  std::rewind(stream);
  if (ProbePcx(stream, h)) return h->kind = kSourcePcx;
  std::rewind(stream);
  if (ProbeBmp(stream, h)) return h->kind = kSourceBmp;
  std::rewind(stream);
  if (ProbePng(stream, h)) return h->kind = kSourcePng;
  return h->kind = kSourceNone;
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
  const BmpGeometry g = BmpGeometryOf(h, d);
  if (d->result != kConverted) return;
  const std::int32_t height = g.height;
  const std::uint16_t bits = g.bits;
  StreamSeek(stream, static_cast<std::int64_t>(g.header_end), SEEK_SET);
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

// Probes and decodes a source from its stream, for sources too large to hold.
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

// Afterwards d->pixels holds exactly the picture the header announced, or the
// result says why not.
void CheckDecodedSize(DecodedSource* d) {
  if (d->result != kConverted) return;
  std::uint64_t expected = 0;
  if (!PictureBytes(d->width, d->height, d->indexed || d->matched ? 1 : 3, &expected) ||
      d->pixels.size() != expected) {
    d->pixels.clear();
    d->result = kDecodeFailed;
  }
}

// Decodes a source read whole (truecolour BMP rows then matched to *target as
// they are read, noting their misses with note set, unless target is null).
void DecodeLoaded(PixelBuffer& bytes, const Palette* target, bool note, DecodedSource* d) {
  if (IsCutInHeaderBytes(bytes.data(), bytes.size())) {
    d->result = kShorterThanHeader;
    return;
  }
  SourceHeaders h;
  DecodeSourceBytes(bytes, target, &h, d, note);
  d->format = FormatOf(h);
  CheckDecodedSize(d);
}

// The same for a source too large to hold, from its stream.
void DecodeStreamed(std::FILE* stream, DecodedSource* d) {
  if (IsCutInHeader(stream)) {
    d->result = kShorterThanHeader;
    return;
  }
  SourceHeaders h;
  DecodeStream(stream, h, d);
  d->format = FormatOf(h);
  CheckDecodedSize(d);
}

// What the decoders' buffers and ours take at the peak of one conversion, for
// a picture of width x height with channels bytes per decoded pixel: the
// decoded picture and the matched one (the crop's is never larger than the
// decoded one, which is gone by then), the row table a decoder may keep, and
// the file's bytes, which the reader holds whole.
std::uint64_t PeakBytes(std::int64_t width, std::int64_t height, std::int64_t channels,
                        std::int64_t file_bytes) {
  if (!IsSideSupported(width) || !IsSideSupported(height)) return 0;
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  constexpr std::uint64_t kDecoderState = std::uint64_t{1} << 20;
  return pixels * static_cast<std::uint64_t>(channels + 1) +
         static_cast<std::uint64_t>(height) * sizeof(void*) +
         static_cast<std::uint64_t>(file_bytes > 0 ? file_bytes : 0) + kDecoderState;
}

}  // namespace

int ProbeSource(std::FILE* stream) {
  if (IsCutInHeader(stream)) return kSourceNone;
  // One read of the most any probe looks at, every probe from that buffer.
  std::array<std::uint8_t, kProbeBytes> first{};
  const std::size_t got = ReadBytes(stream, first.data(), first.size());
  SourceHeaders h;
  const int kind = ProbeSourceBytes(first.data(), got, &h);
  std::rewind(stream);
  return kind;
}

int OpenSource(const char* source_path, UniqueFile* source, int* system_error) {
  switch (OpenRegularFile(source_path, source, system_error)) {
    case kOpenedRegular:
      return kConverted;
    case kOpenFailed:
      return kCannotOpen;
    default:
      return kNotRegularFile;
  }
}

namespace {

// The estimate from the first got bytes of a file of file_bytes.
std::uint64_t EstimateFromProbe(const std::uint8_t* first, std::size_t got,
                                std::int64_t file_bytes) {
  // The probe prints the PNG header lines; the conversion prints them once.
  std::FILE* diagnostics = DiagnosticStream();
  SetDiagnosticStream(nullptr);
  SourceHeaders h;
  const int kind = ProbeSourceBytes(first, got, &h);
  SetDiagnosticStream(diagnostics);
  switch (kind) {
    case kSourcePcx:
      return PeakBytes(PcxWidth(h.pcx), PcxHeight(h.pcx), h.pcx.bytes[kPcxPlanes] == 1 ? 1 : 3,
                       file_bytes);
    case kSourceBmp: {
      DecodedSource d;
      const BmpGeometry g = BmpGeometryOf(h, &d);
      return PeakBytes(d.width, BmpRows(g.height), g.bits == 8 ? 1 : 3, file_bytes);
    }
    case kSourcePng:
      return PeakBytes(h.png.width, h.png.height,
                       h.png.bytes[kPngColorType] == kPngColorPalette ? 1 : 3, file_bytes);
    default:
      return 0;
  }
}

}  // namespace

std::uint64_t EstimateSourceMemory(std::FILE* source) {
  // One read of the probe's bytes, as ProbeSource.
  std::array<std::uint8_t, kProbeBytes> first{};
  const std::size_t got = ReadBytes(source, first.data(), first.size());
  const std::int64_t file_bytes = StreamLength(source);
  std::rewind(source);
  return EstimateFromProbe(first.data(), got, file_bytes);
}

int LoadSource(std::FILE* source, SourceFile* file) {
  return ReadWholeSource(source, kMaxBufferedSource, file);
}

std::uint64_t EstimateSourceMemory(const SourceFile& file) {
  return EstimateFromProbe(file.bytes.data(), std::min(file.bytes.size(), kProbeBytes),
                           static_cast<std::int64_t>(file.bytes.size()));
}

namespace {

// The steps of ReadSource after the decoder: matching with the colour check,
// then the crop.
int MatchAndCrop(DecodedSource& d, int crop, const Palette& palette, ConvertedPicture* picture,
                 SourceStats* stats) {
  PixelBuffer current;
  std::int32_t width = 0;
  std::int32_t height = 0;
  {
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
    MissCounts rgb_misses;
    IndexedMisses indexed_misses;
    const MissCounts* rgb_noted = nullptr;
    const IndexedMisses* indexed_noted = nullptr;
    if (d.indexed && stats != nullptr) {
      RemapIndexedNotingMisses(d.pixels.data(), current.data(), d.palette, palette, w, h,
                               &indexed_misses);
      indexed_noted = &indexed_misses;
    } else if (d.indexed) {
      RemapIndexed(d.pixels.data(), current.data(), d.palette, palette, w, h);
    } else if (d.noted) {
      rgb_noted = &d.misses;
    } else if (!d.matched && stats != nullptr) {
      RemapRgbNotingMisses(d.pixels.data(), current.data(), palette, w, h, &rgb_misses);
      rgb_noted = &rgb_misses;
    } else if (!d.matched) {
      RemapRgb(d.pixels.data(), current.data(), palette, w, h);
    }
    if (stats != nullptr) {
      // Matched rows leave no picture of their own: their noted misses count.
      const int checked =
          CheckColours(d.matched ? nullptr : d.pixels.data(), d.indexed ? &d.palette : nullptr,
                       current.data(), palette, width, height, stats, rgb_noted, indexed_noted);
      if (checked != kConverted) return checked;
    }
    // The decoded picture goes here, before the crop obtains its own.
    d = DecodedSource{};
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
  picture->width = width;
  picture->height = height;
  picture->pixels = std::move(current);
  return kConverted;
}

}  // namespace

int ReadSource(std::FILE* source, int crop, const Palette& palette, ConvertedPicture* picture,
               int* system_error, SourceStats* stats) {
  *system_error = 0;
  errno = 0;
  SourceFile file;
  if (LoadSource(source, &file) == kPass) {
    return ReadLoadedSource(&file, crop, palette, picture, stats);
  }
  DecodedSource d;
  DecodeStreamed(source, &d);
  if (std::ferror(source) != 0) {
    *system_error = errno != 0 ? errno : EIO;
    return kReadFailed;
  }
  return MatchAndCrop(d, crop, palette, picture, stats);
}

int ReadLoadedSource(SourceFile* file, int crop, const Palette& palette, ConvertedPicture* picture,
                     SourceStats* stats) {
  DecodedSource d;
  // The picture of the misses needs the source's own pixels; without it,
  // rows matched while read note their misses for the count.
  const bool own_pixels = stats != nullptr && stats->mark_path != nullptr;
  DecodeLoaded(file->bytes, own_pixels ? nullptr : &palette, stats != nullptr, &d);
  file->bytes = PixelBuffer{};
  return MatchAndCrop(d, crop, palette, picture, stats);
}

int ReadSourceFile(const char* source_path, int crop, const Palette& palette,
                   ConvertedPicture* picture, int* system_error, SourceStats* stats) {
  UniqueFile source;
  const int opened = OpenSource(source_path, &source, system_error);
  if (opened != kConverted) return opened;
  return ReadSource(source.get(), crop, palette, picture, system_error, stats);
}

int WriteConverted(const char* output_path, const ConvertedPicture& picture, const Palette& palette,
                   int* system_error, const OutputFormat& format) {
  *system_error = 0;
  std::string temp_path;
  std::FILE* out = CreateTemporaryOutput(output_path, &temp_path, system_error);
  if (out == nullptr) return kWriteFailed;
  // A buffer to hold most outputs whole: one write each. It outlives the
  // stream, closed below.
  constexpr std::size_t kBufferBytes = std::size_t{1} << 16;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  std::setvbuf(out, buffer.get(), _IOFBF, kBufferBytes);
  const auto w = static_cast<std::uint16_t>(picture.width);
  const auto h = static_cast<std::uint16_t>(picture.height);
  errno = 0;
  bool encoded = true;
  if (format.kind == kOutputPng) {
    encoded =
        WritePngIndexed(w, h, picture.pixels.data(), palette, format.transparent, out) == kPass;
  } else if (format.kind == kOutputBmp) {
    WriteBmp8(w, h, picture.pixels.data(), palette, out);
  } else {
    WritePcxHeader(w, h, out);
    WritePcxBody(w, h, picture.pixels.data(), palette, out);
  }
  const bool written = encoded && std::ferror(out) == 0 && std::fflush(out) == 0;
  if (!encoded) {
    *system_error = ENOMEM;
  } else if (!written) {
    *system_error = errno != 0 ? errno : EIO;
  }
  const bool closed = std::fclose(out) == 0;
  if (written && !closed) *system_error = errno != 0 ? errno : EIO;
  if (!written || !closed || CommitTemporaryOutput(temp_path, output_path, system_error) != kPass) {
    DiscardTemporaryOutput(temp_path);
    return kWriteFailed;
  }
  return kConverted;
}

namespace {

// ConvertSource, or with write false everything but the output file.
int ConvertOrCheck(const char* source_path, const char* folder, int crop, const Palette& palette,
                   ConvertOutcome* outcome, bool write, SourceStats* stats) {
  ConvertOutcome result;
  const int built = BuildOutputPath(folder, source_path, result.output_path);
  if (outcome != nullptr) *outcome = result;
  if (built != kPass) return kPathTooLong;

  // The source is read whole and closed before the output is created: a
  // source converted into its own folder is read completely first.
  ConvertedPicture picture;
  int status = ReadSourceFile(source_path, crop, palette, &picture, &result.system_error, stats);
  if (status == kConverted && write) {
    status = WriteConverted(result.output_path, picture, palette, &result.system_error);
  }
  if (status == kConverted) {
    result.width = picture.width;
    result.height = picture.height;
  }
  if (outcome != nullptr) *outcome = result;
  return status;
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
    case kNotRegularFile:
      return "not a regular file";
    case kShorterThanHeader:
      return "shorter than its header";
    case kReadFailed:
      return "read failed";
    default:
      return "unknown failure";
  }
}
