#include "convert/source_stats.h"

#include "convert/job.h"

const char* FormatName(int format) {
  switch (format) {
    case kFormatPcx8:
      return "pcx-8";
    case kFormatPcx24:
      return "pcx-24";
    case kFormatPcx32:
      return "pcx-32";
    case kFormatBmp8:
      return "bmp-8";
    case kFormatBmp24:
      return "bmp-24";
    case kFormatBmp32:
      return "bmp-32";
    case kFormatPngPalette:
      return "png-palette";
    case kFormatPngRgb:
      return "png-rgb";
    case kFormatPngRgba:
      return "png-rgba";
    case kFormatPngRgb16:
      return "png-rgb-16";
    case kFormatPngRgba16:
      return "png-rgba-16";
    default:
      return "";
  }
}

int CheckColours(const std::uint8_t* pixels, const Palette* source, const std::uint8_t* matched,
                 const Palette& target, std::int32_t width, std::int32_t height, SourceStats* stats,
                 const MissCounts* rgb_misses, const IndexedMisses* indexed_misses) {
  if (source != nullptr && indexed_misses != nullptr) {
    CountUnmatchedEntries(*indexed_misses, *source, width, &stats->unmatched);
  } else if (source != nullptr) {
    CountUnmatchedIndexed(pixels, matched, *source, target, width, height, &stats->unmatched);
  } else if ((rgb_misses == nullptr ||
              CountUnmatchedNoted(*rgb_misses, width, &stats->unmatched) != kPass) &&
             (pixels == nullptr || CountUnmatchedRgb(pixels, matched, target, width, height,
                                                     &stats->unmatched) != kPass)) {
    return kDecodeFailed;
  }
  stats->counted = 1;
  if (stats->unmatched.pixels == 0) return kConverted;
  if (stats->mark_path != nullptr) {
    const int marked =
        WriteUnmatchedPicture(stats->mark_path, pixels, source, matched, target, width, height);
    stats->marked = marked == kPass ? 1 : 0;
    stats->mark_failed = marked == kPass ? 0 : 1;
  }
  return stats->refuse_unmatched ? kHasUnmatched : kConverted;
}
