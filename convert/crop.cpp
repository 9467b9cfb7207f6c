#include "convert/crop.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "formats/buffer.h"

std::uint8_t* CropToContent(std::int32_t width, std::int32_t height, const std::uint8_t* pixels,
                            CropResult& result) {
  if (width < 1 || height < 1 || pixels == nullptr) return nullptr;
  const auto row_bytes = static_cast<std::size_t>(width);

  // One pass: each row is read from the left up to its first non-zero pixel,
  // then from the right down to its last one; no pixel is read twice.
  std::int32_t left = width, right = -1, top = -1, bottom = -1;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * row_bytes;
    std::int32_t first = 0;
    while (first < width && row[first] == 0) ++first;
    if (first == width) continue;
    std::int32_t last = width - 1;
    while (row[last] == 0) --last;
    if (top < 0) top = y;
    bottom = y;
    if (first < left) left = first;
    if (last > right) right = last;
  }
  if (top < 0) left = right = top = bottom = 0;  // no content: the pixel at (0, 0)

  const std::int32_t crop_width = right - left + 1;
  const std::int32_t crop_height = bottom - top + 1;
  std::uint64_t bytes = 0;
  if (!PictureBytes(crop_width, crop_height, 1, &bytes)) return nullptr;
  PixelBuffer cropped = ObtainUnsetBuffer(bytes);
  if (cropped.empty()) return nullptr;

  const auto crop_row = static_cast<std::size_t>(crop_width);
  for (std::int32_t y = 0; y < crop_height; ++y) {
    const std::uint8_t* from =
        pixels + static_cast<std::size_t>(top + y) * row_bytes + static_cast<std::size_t>(left);
    std::memcpy(cropped.data() + static_cast<std::size_t>(y) * crop_row, from, crop_row);
  }
  result.width = crop_width;
  result.height = crop_height;
  result.pixels = std::move(cropped);
  result.left = left;
  result.top = top;
  return result.pixels.data();
}
