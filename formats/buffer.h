// Size checks and allocation for pixel buffers.
//
// Every decoder sizes its picture through PictureBytes and obtains it through
// ObtainBuffer or ObtainUnsetBuffer, so overflow, absurd sizes and exhausted memory all end in the
// same refusal: an empty buffer.
#pragma once

#include <cstdint>

#include "formats/image.h"

// What a decoder may commit no matter how small its input is.
constexpr std::uint64_t kDecodeSlackBytes = std::uint64_t{4} << 20;

// Expansion limits of the encodings: how many picture bytes one input byte can
// stand for at most. PCX run-length codes give 63 bytes for 2; zlib about 1032.
constexpr std::uint64_t kPcxExpansion = 32;
constexpr std::uint64_t kBmpExpansion = 3;
constexpr std::uint64_t kPngExpansion = 1032;

// width * height * channels in 64 bits; false when either side is below 1 or
// the product does not fit 63 bits.
bool PictureBytes(std::int64_t width, std::int64_t height, std::int64_t channels,
                  std::uint64_t* bytes);

// True when a picture of `bytes` is no more than its input of `input_bytes`
// could encode at `expansion` picture bytes per input byte, plus the slack.
bool WithinDecodeBudget(std::uint64_t bytes, std::uint64_t input_bytes, std::uint64_t expansion);

// A zero-filled buffer of `bytes`, or an empty one when it cannot be had.
PixelBuffer ObtainBuffer(std::uint64_t bytes);

// ObtainBuffer without the zero-filling, for a caller that writes every byte
// before any is read.
PixelBuffer ObtainUnsetBuffer(std::uint64_t bytes);
