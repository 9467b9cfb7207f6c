// What a caller may ask of one conversion beyond its output, and what it
// learns: the source's format and size, the box a crop kept, the pixels whose
// colour the palette lacks. The window asks for none of it and passes no
// record, so it pays for none of the counting.
#pragma once

#include <cstdint>

#include "convert/unmatched.h"

// The source's layout, once its header is recognised.
constexpr int kFormatUnknown = 0;
constexpr int kFormatPcx8 = 1;
constexpr int kFormatPcx24 = 2;  // three planes
constexpr int kFormatPcx32 = 3;  // four planes, the fourth unused
constexpr int kFormatBmp8 = 4;
constexpr int kFormatBmp24 = 5;
constexpr int kFormatBmp32 = 6;
constexpr int kFormatPngPalette = 7;
constexpr int kFormatPngRgb = 8;
constexpr int kFormatPngRgba = 9;
constexpr int kFormatPngRgb16 = 10;
constexpr int kFormatPngRgba16 = 11;
constexpr int kFormatPngPalette1 = 12;
constexpr int kFormatPngPalette2 = 13;
constexpr int kFormatPngPalette4 = 14;
constexpr int kFormatPngGrey1 = 15;
constexpr int kFormatPngGrey2 = 16;
constexpr int kFormatPngGrey4 = 17;
constexpr int kFormatPngGrey = 18;
constexpr int kFormatPngGrey16 = 19;
constexpr int kFormatPngGreyAlpha = 20;
constexpr int kFormatPngGreyAlpha16 = 21;
constexpr int kFormatBmp1 = 22;
constexpr int kFormatBmp2 = 23;
constexpr int kFormatBmp4 = 24;
constexpr int kFormatBmpRle4 = 25;
constexpr int kFormatBmpRle8 = 26;
constexpr int kFormatBmp16 = 27;  // 5-5-5, or masks
constexpr int kFormatBmpMasked32 = 28;
constexpr int kFormatPcx1 = 29;  // 1 bit, 1 plane
constexpr int kFormatPcx1x2 = 30;
constexpr int kFormatPcx1x3 = 31;
constexpr int kFormatPcx1x4 = 32;
constexpr int kFormatPcx4 = 33;  // 4 bits, 1 plane
constexpr int kFormatTgaMapped = 34;
constexpr int kFormatTga16 = 35;  // 15 or 16 bits
constexpr int kFormatTga24 = 36;
constexpr int kFormatTga32 = 37;
constexpr int kFormatTgaGrey = 38;
constexpr int kFormatTgaGreyAlpha = 39;
constexpr int kFormatGif = 40;

// "pcx-8", "bmp-24", "png-rgba-16"...; "" for kFormatUnknown.
const char* FormatName(int format);

struct SourceStats {
  // Asked for.
  bool refuse_unmatched = false;    // a source with a miss is not written
  const char* mark_path = nullptr;  // where the picture of the misses goes; null for none

  // Learnt.
  int format = kFormatUnknown;
  const char* kind_name = nullptr;  // the kind's short name, also of a refused one ("jpeg")
  int images = 1;                   // pictures the file holds; the first is converted
  std::int32_t width = 0;           // the source's, 0 until its size is accepted
  std::int32_t height = 0;
  int counted = 0;  // non-zero once unmatched holds the count
  UnmatchedSummary unmatched;
  bool cropped = false;  // the crop box below was applied
  std::int32_t crop_left = 0;
  std::int32_t crop_top = 0;
  std::int32_t crop_width = 0;
  std::int32_t crop_height = 0;
  int marked = 0;       // non-zero when the picture of the misses was written
  int mark_failed = 0;  // non-zero when it could not be
};

// The colour check of one decoded source: counts its unmatched pixels into
// stats, draws them at stats->mark_path when there are any, and refuses the
// source when stats asks for that. pixels is an RgbImage (source null) or an
// IndexedImage over source; matched holds its indices in target. Returns
// kConverted to go on, kHasUnmatched, or kDecodeFailed when memory ran out.
// What the matcher noted, when given, is counted instead of the picture: the
// misses of an RgbImage counted by colour (when complete), the pixels of the missing
// entries of an IndexedImage. pixels may be null for an RgbImage whose misses
// were noted and for which no picture of the misses is asked.
int CheckColours(const std::uint8_t* pixels, const Palette* source, const std::uint8_t* matched,
                 const Palette& target, std::int32_t width, std::int32_t height, SourceStats* stats,
                 const MissCounts* rgb_misses = nullptr,
                 const IndexedMisses* indexed_misses = nullptr);
