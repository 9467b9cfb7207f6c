/*
 * Turns one picture file into a picture of palette indexes and writes it as PCX, BMP or PNG. Data
 * passes from a SourceReader through a DecodedSource to a ConvertedPicture, which the writer only
 * reads. Each step returns a result code, and the first one other than kConverted ends the
 * conversion. Statistics are optional: asking for them selects matchers that note the colours they
 * miss and adds a colour check before the crop. Output goes to a temporary that takes the target's
 * name only once it is complete.
 */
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
#include "formats/bmp/bmp.h"
#include "formats/buffer.h"
#include "formats/pcx/pcx.h"
#include "formats/png/png_writer.h"
#include "formats/stream.h"

int OpenSource(const char* source_path, SourceReader* source, int* system_error,
               std::uint64_t whole_limit) {
  *system_error = 0;
  UniqueFile file;
  std::int64_t size = -1;
  switch (OpenRegularFile(source_path, &file, system_error, &size)) {
    case kOpenedRegular:
      break;
    case kOpenFailed:
      return kCannotOpen;
    default:
      return kNotRegularFile;
  }
  // The reader is set up with the bare stream pointer and is given ownership just after. This
  // happens before the result is looked at, so a source that fails here is still closed by its
  // reader.
  const int opened = OpenSizedSourceReader(file.get(), size, source, whole_limit);
  source->file = std::move(file);
  switch (opened) {
    case kReaderOpened:
      return kConverted;
    case kReaderReadFailed:
      *system_error = source->error;
      return kReadFailed;
    case kReaderGrown:
      return kSourceChanged;
    default:
      return kNotRegularFile;
  }
}

namespace {

// The steps of ReadSource after the decoder: matching with the colour check,
// then the crop.
int MatchAndCrop(DecodedSource& d, bool crop, const Palette& palette, ConvertedPicture* picture,
                 SourceStats* stats) {
  // Holds the picture as palette indexes from here on: first at full size, then replaced by the
  // cropped one.
  PixelBuffer current;
  std::int32_t width = 0;
  std::int32_t height = 0;
  {
    // Format, kind and image count are recorded for a refused source too; the size only when
    // decoding succeeded.
    if (stats != nullptr) {
      stats->format = d.format;
      stats->kind_name = d.kind_name;
      stats->images = d.images;
      if (d.result == kConverted) {
        stats->width = d.width;
        stats->height = d.height;
      }
    }
    if (d.result != kConverted) {
      picture->reason = std::move(d.reason);
      return d.result;
    }
    width = d.width;
    height = d.height;
    // Rows matched while read are already palette indexes, so their buffer is taken over and
    // d.pixels is left without a picture. Otherwise a new buffer gets one byte per pixel, its size
    // multiplied in 64 bits: 65535 x 65535 is 4294836225, more than a signed 32-bit product can
    // hold.
    if (d.matched) {
      current = std::move(d.pixels);
    } else {
      // The matchers below write every index.
      current =
          ObtainUnsetBuffer(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height));
    }
    if (current.empty()) {
      picture->reason = "not enough memory for the matched picture";
      return kDecodeFailed;
    }
    const auto w = static_cast<std::uint16_t>(width);
    const auto h = static_cast<std::uint16_t>(height);
    // With statistics, the matcher notes its misses, so the check need not
    // read the picture again.
    MissCounts rgb_misses;
    IndexedMisses indexed_misses;
    const MissCounts* rgb_noted = nullptr;
    const IndexedMisses* indexed_noted = nullptr;
    // An indexed source is matched through its own palette, an RGB one by its pixels. Without
    // statistics the plain matchers run and note nothing; a picture matched while it was read
    // needs no further pass.
    if (d.indexed && stats != nullptr) {
      RemapIndexedNotingMisses(d.pixels.data(), current.data(), d.palette, palette, w, h,
                               &indexed_misses);
      indexed_noted = &indexed_misses;
    } else if (d.indexed) {
      RemapIndexed(d.pixels.data(), current.data(), d.palette, palette, w, h);
    } else if (d.noted) {
      // This points into d, so the colour check has to run before d is cleared below.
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
      // Leaving here keeps picture without pixels or size, so a refused source has nothing to
      // write.
      if (checked != kConverted) return checked;
    }
    // The decoded picture goes here, before the crop obtains its own.
    d = DecodedSource{};
  }

  // The crop follows the colour check, so the check sees the whole picture. With non-zero indexes
  // only in columns 3 to 6 and rows 2 to 4, it gives left 3, top 2, width 6 - 3 + 1 = 4 and height
  // 4 - 2 + 1 = 3.
  if (crop) {
    CropResult cropped;
    if (CropToContent(width, height, current.data(), cropped) == nullptr) {
      picture->reason = "not enough memory for the cropped picture";
      return kDecodeFailed;
    }
    if (stats != nullptr) {
      stats->cropped = true;
      stats->crop_left = cropped.left;
      stats->crop_top = cropped.top;
      stats->crop_width = cropped.width;
      stats->crop_height = cropped.height;
    }
    // Taking over the cropped buffer gives up the full-size one; the size must change with it, as
    // the rows are now shorter.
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

int ReadSource(SourceReader& source, bool crop, const Palette& palette, ConvertedPicture* picture,
               int* system_error, SourceStats* stats) {
  *system_error = 0;
  // Reading starts from the beginning each time, which is what lets a caller run this again on the
  // same open source.
  switch (RewindSource(source)) {
    case kReaderOpened:
      break;
    case kReaderGrown:
      return kSourceChanged;
    default:
      *system_error = source.error;
      return kReadFailed;
  }
  // The picture of the misses needs the source's own pixels; without it,
  // rows matched while read note their misses for the count.
  const bool own_pixels = stats != nullptr && stats->mark_path != nullptr;
  DecodeWish wish;
  // With a null target the decoder is given no palette to match to, and the matching is left to
  // MatchAndCrop.
  wish.target = own_pixels ? nullptr : &palette;
  wish.note = stats != nullptr;
  DecodedSource d;
  DecodeSource(source, wish, &d);
  if (d.result == kReadFailed) *system_error = source.error;
  // A whole file's bytes are no longer needed.
  TakeSourceBytes(source);
  // A failed decode goes this way too: MatchAndCrop records the facts known so far, passes on the
  // reason and returns the decoder's result.
  return MatchAndCrop(d, crop, palette, picture, stats);
}

int ReadSourceFile(const char* source_path, bool crop, const Palette& palette,
                   ConvertedPicture* picture, int* system_error, SourceStats* stats) {
  // The reader is local, so the source is closed on return, before a caller starts writing.
  SourceReader source;
  const int opened = OpenSource(source_path, &source, system_error);
  if (opened != kConverted) return opened;
  return ReadSource(source, crop, palette, picture, system_error, stats);
}

int WriteConverted(const char* output_path, const ConvertedPicture& picture, const Palette& palette,
                   int* system_error, const OutputFormat& format, bool new_name) {
  *system_error = 0;
  TemporaryOutput temp;
  if (CreateTemporaryOutput(output_path, &temp, system_error, new_name) != kPass) {
    return kWriteFailed;
  }
  std::FILE* out = temp.stream;
  // A buffer to hold most outputs whole: one write each. It outlives the
  // stream, closed by the commit or the discard below.
  constexpr std::size_t kBufferBytes = std::size_t{1} << 16;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  // The buffer has to be set before the first write to the stream.
  std::setvbuf(out, buffer.get(), _IOFBF, kBufferBytes);
  const auto w = static_cast<std::uint16_t>(picture.width);
  const auto h = static_cast<std::uint16_t>(picture.height);
  // Cleared so that an error left by some earlier call is not reported as the cause of a failed
  // write.
  errno = 0;
  bool encoded = true;
  // Only the PNG writer's result is used. For BMP and PCX a failed write shows in the stream's
  // error flag, tested below.
  if (format.kind == kOutputPng) {
    encoded =
        WritePngIndexed(w, h, picture.pixels.data(), palette, format.transparent, out) == kPass;
  } else if (format.kind == kOutputBmp) {
    WriteBmp8(w, h, picture.pixels.data(), palette, out);
  } else {
    WritePcxHeader(w, h, out);
    WritePcxBody(w, h, picture.pixels.data(), palette, out);
  }
  // The flush brings out errors of bytes still in the buffer, such as a full disk, while the
  // output can still be given up. It must come before the commit, which ignores the result of
  // closing an unnamed file.
  const bool written = encoded && std::ferror(out) == 0 && std::fflush(out) == 0;
  if (!encoded) {
    *system_error = ENOMEM;
  } else if (!written) {
    *system_error = errno != 0 ? errno : EIO;
  }
  // An incomplete output is never committed, so an earlier file at output_path stays as it was.
  // The discard also cleans up after a failed commit, whether or not the stream is still open.
  if (!written || CommitTemporaryOutput(&temp, output_path, system_error) != kPass) {
    DiscardTemporaryOutput(&temp);
    return kWriteFailed;
  }
  return kConverted;
}

// Works on a local result, since outcome may be null, and copies it out at both exits.
int ConvertSource(const char* source_path, const char* folder, bool crop, const Palette& palette,
                  ConvertOutcome* outcome, SourceStats* stats) {
  ConvertOutcome result;
  const int built = BuildOutputPath(folder, source_path, result.output_path);
  // Copied before the check, so the caller's outcome is also reset when the path is too long.
  if (outcome != nullptr) *outcome = result;
  if (built != kPass) return kPathTooLong;

  // The source is read whole and closed before the output is created: a
  // source converted into its own folder is read completely first.
  ConvertedPicture picture;
  int status = ReadSourceFile(source_path, crop, palette, &picture, &result.system_error, stats);
  if (status == kConverted) {
    status = WriteConverted(result.output_path, picture, palette, &result.system_error);
  }
  // The size is filled in only for a written file; for a skipped source it stays 0 x 0.
  if (status == kConverted) {
    result.width = picture.width;
    result.height = picture.height;
  }
  if (outcome != nullptr) *outcome = result;
  return status;
}

const char* DescribeConvertResult(int result) {
  switch (result) {
    case kConverted:
      return "converted";
    case kCannotOpen:
      return "cannot open";
    case kNotSupported:
      return "not an image of a kind this program reads";
    case kUnsupportedSize:
      return "unsupported size (width and height must be 1 to 65535)";
    case kPathTooLong:
      return "output path too long (more than 259 bytes)";
    case kDecodeFailed:
      return "cannot be decoded";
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
    case kSourceChanged:
      return "changed while read (it holds more than its size said)";
    default:
      return "unknown failure";
  }
}

// The system's words are added only for results that come from a system call, and only when an
// error was given: kWriteFailed with 0 stays "write failed", and kDecodeFailed never gets a
// suffix.
std::string DescribeSkip(int result, int system_error) {
  std::string reason = DescribeConvertResult(result);
  if (system_error != 0 &&
      (result == kCannotOpen || result == kReadFailed || result == kWriteFailed)) {
    reason += ": ";
    reason += std::strerror(system_error);
  }
  return reason;
}
