// Crop to content: the smallest rectangle holding every non-zero index.
#pragma once

#include <cstdint>

#include "formats/image.h"

struct CropResult {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelBuffer pixels;
  std::int32_t left = 0;  // where the box stood in the input
  std::int32_t top = 0;
};

// Copies the content rectangle of a width * height IndexedImage (both at least
// 1) into a new buffer stored in result and returns it; a picture with no
// non-zero pixel gives the 1 x 1 picture at (0, 0). Null when the buffer cannot
// be had, result untouched. The input is only read.
std::uint8_t* CropToContent(std::int32_t width, std::int32_t height, const std::uint8_t* pixels,
                            CropResult& result);
