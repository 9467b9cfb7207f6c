// What a conversion did to each colour: the pixels whose colour the working
// palette lacks, which the matchers turn into index 0 without a word.
//
// A pixel is unmatched when its colour (a truecolour pixel's red, green, blue
// as matched; an indexed pixel's entry in its own palette) stands at no index
// of the working palette. A pixel of index 0's colour is matched. Positions are
// source pixels before any crop: x from the left, y from the top row.
//
// Counting is a pass of its own over the decoded picture, its matched indices
// and the palettes, so it costs nothing where it is not asked for; or, for a
// truecolour picture, it lists the misses the matcher counted as it went.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/palette.h"
#include "formats/image.h"

// How many colours the summary of one picture lists, most pixels first.
constexpr std::size_t kUnmatchedListed = 16;

struct UnmatchedColour {
  std::uint32_t rgb = 0;  // 0xRRGGBB
  std::uint64_t pixels = 0;
  std::int32_t first_x = 0;
  std::int32_t first_y = 0;
};

struct UnmatchedSummary {
  std::uint64_t pixels = 0;
  std::uint64_t colours = 0;
  // At most kUnmatchedListed colours, most pixels first; ties by the first
  // occurrence in scan order.
  std::vector<UnmatchedColour> listed;
};

// Counts the unmatched pixels of an RgbImage whose matched indices (as the
// matchers give them for target) are in matched. kPass, or kFail when the
// colour table cannot be had (summary then empty).
int CountUnmatchedRgb(const std::uint8_t* rgb, const std::uint8_t* matched, const Palette& target,
                      std::int32_t width, std::int32_t height, UnmatchedSummary* summary);

// The count of CountUnmatchedRgb from the misses RemapRgbNotingMisses counted
// for a picture of that width. kPass, or kFail when they are not complete
// (summary then empty): the picture itself must then be counted.
int CountUnmatchedNoted(const MissCounts& misses, std::int32_t width, UnmatchedSummary* summary);

// Counts the unmatched pixels of an IndexedImage over its own palette source,
// whose matched indices for target are in matched.
void CountUnmatchedIndexed(const std::uint8_t* indices, const std::uint8_t* matched,
                           const Palette& source, const Palette& target, std::int32_t width,
                           std::int32_t height, UnmatchedSummary* summary);

// The count of CountUnmatchedIndexed from the pixels RemapIndexedNotingMisses
// counted for a picture of that width over its own palette source.
void CountUnmatchedEntries(const IndexedMisses& misses, const Palette& source, std::int32_t width,
                           UnmatchedSummary* summary);

// Writes an RGB PNG of the source's size in which the unmatched pixels keep
// their colour and every other channel value v becomes 192 + v / 4, into a
// temporary file beside path renamed over it when complete. The picture is
// given as an RgbImage (source null) or an IndexedImage over source, with its
// matched indices. kPass or kFail; on failure an earlier file at path stays.
int WriteUnmatchedPicture(const char* path, const std::uint8_t* pixels, const Palette* source,
                          const std::uint8_t* matched, const Palette& target, std::int32_t width,
                          std::int32_t height);

// "37 pixels in 2 colours not in the palette" (1 pixel, 1 colour in the singular).
std::string DescribeUnmatchedCount(const UnmatchedSummary& unmatched);

// "#RRGGBB" of a 0xRRGGBB colour into text (at least 8 bytes).
void FormatColour(std::uint32_t rgb, char* text);
