/*
 * Gives a layout code its short name, and decides whether a decoded picture with colours missing
 * from the target palette may go on. The check prefers what the matcher noted and scans the pixels
 * otherwise, so notes and pixels must describe the same picture. Its findings go into the caller's
 * SourceStats, which also carries the requests it obeys: drawing the misses and refusing the
 * source.
 */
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
    case kFormatPngPalette1:
      return "png-palette-1";
    case kFormatPngPalette2:
      return "png-palette-2";
    case kFormatPngPalette4:
      return "png-palette-4";
    case kFormatPngGrey1:
      return "png-grey-1";
    case kFormatPngGrey2:
      return "png-grey-2";
    case kFormatPngGrey4:
      return "png-grey-4";
    case kFormatPngGrey:
      return "png-grey";
    case kFormatPngGrey16:
      return "png-grey-16";
    case kFormatPngGreyAlpha:
      return "png-grey-alpha";
    case kFormatPngGreyAlpha16:
      return "png-grey-alpha-16";
    case kFormatBmp1:
      return "bmp-1";
    case kFormatBmp2:
      return "bmp-2";
    case kFormatBmp4:
      return "bmp-4";
    case kFormatBmpRle4:
      return "bmp-rle4";
    case kFormatBmpRle8:
      return "bmp-rle8";
    case kFormatBmp16:
      return "bmp-16";
    case kFormatBmpMasked32:
      return "bmp-32-masks";
    case kFormatPcx1:
      return "pcx-1";
    case kFormatPcx1x2:
      return "pcx-1x2";
    case kFormatPcx1x3:
      return "pcx-1x3";
    case kFormatPcx1x4:
      return "pcx-1x4";
    case kFormatPcx4:
      return "pcx-4";
    case kFormatTgaMapped:
      return "tga-mapped";
    case kFormatTga16:
      return "tga-16";
    case kFormatTga24:
      return "tga-24";
    case kFormatTga32:
      return "tga-32";
    case kFormatTgaGrey:
      return "tga-grey";
    case kFormatTgaGreyAlpha:
      return "tga-grey-alpha";
    case kFormatGif:
      return "gif";
    default:
      return "";
  }
}

int CheckColours(const std::uint8_t* pixels, const Palette* source, const std::uint8_t* matched,
                 const Palette& target, std::int32_t width, std::int32_t height, SourceStats* stats,
                 const MissCounts* rgb_misses, const IndexedMisses* indexed_misses) {
  // Noted entries win even when pixels are at hand, which spares a scan of the picture.
  if (source != nullptr && indexed_misses != nullptr) {
    CountUnmatchedEntries(*indexed_misses, *source, width, &stats->unmatched);
  } else if (source != nullptr) {
    CountUnmatchedIndexed(pixels, matched, *source, target, width, height, &stats->unmatched);
  } else if ((rgb_misses == nullptr ||
              CountUnmatchedNoted(*rgb_misses, width, &stats->unmatched) != kPass) &&
             (pixels == nullptr || CountUnmatchedRgb(pixels, matched, target, width, height,
                                                     &stats->unmatched) != kPass)) {
    // Reached when the notes are absent or incomplete and the pixels are null or could not be
    // counted; counted is not set here.
    return kDecodeFailed;
  }
  stats->counted = 1;
  // Without a miss no file is made at mark_path, and marked and mark_failed keep their values.
  if (stats->unmatched.pixels == 0) return kConverted;
  if (stats->mark_path != nullptr) {
    // The drawing reads pixels without a null test, so a caller that sets mark_path must pass them
    // even when the misses were noted.
    const int marked =
        WriteUnmatchedPicture(stats->mark_path, pixels, source, matched, target, width, height);
    stats->marked = marked == kPass ? 1 : 0;
    stats->mark_failed = marked == kPass ? 0 : 1;
  }
  // A failed drawing does not change the verdict: with 3 missed pixels and refuse_unmatched set,
  // the result is kHasUnmatched either way.
  return stats->refuse_unmatched ? kHasUnmatched : kConverted;
}
