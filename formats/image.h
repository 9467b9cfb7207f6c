// Types every format and the conversion share.
//
// IndexedImage: width * height bytes, one palette index per pixel.
// RgbImage: width * height * 3 bytes, red, green, blue per pixel.
// Both are stored top row first, left to right, with no row padding; width and
// height travel beside the buffer. A decoder returns its picture as a
// std::vector; an empty vector means "no buffer".
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Results of the yes/no tests: 0 passes, 1 fails.
constexpr int kPass = 0;
constexpr int kFail = 1;

// 256 entries of red, green, blue.
constexpr std::size_t kPaletteBytes = 768;
using Palette = std::array<std::uint8_t, kPaletteBytes>;

// The largest width or height the matchers and the PCX writer take.
constexpr std::int64_t kMaxSide = 65535;

using PixelBuffer = std::vector<std::uint8_t>;
