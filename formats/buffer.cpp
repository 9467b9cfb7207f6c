/*
 * Turns picture dimensions into a byte count, weighs that count against the input's size, then
 * allocates it. DecodeGif calls the three steps in that order, so an implausible size is refused
 * before memory is requested.
 */
#include "formats/buffer.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

bool PictureBytes(std::int64_t width, std::int64_t height, std::int64_t channels,
                  std::uint64_t* bytes) {
  if (width < 1 || height < 1 || channels < 1) return false;
  // Each factor is below 2^32 in every use, but check anyway.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 62;
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  const auto c = static_cast<std::uint64_t>(channels);
  // Dividing the limit keeps the product from wrapping before it is tested; the check for sides
  // below 1 also rules out division by zero. On refusal *bytes stays unwritten.
  if (w > kLimit / h) return false;
  if (w * h > kLimit / c) return false;
  *bytes = w * h * c;
  return true;
}

bool WithinDecodeBudget(std::uint64_t bytes, std::uint64_t input_bytes, std::uint64_t expansion) {
  constexpr std::uint64_t kMaxInput = std::numeric_limits<std::uint64_t>::max() / 2048;
  if (input_bytes > kMaxInput) input_bytes = kMaxInput;
  // At expansion 3, 1000 input bytes allow 4194304 + 3000 picture bytes.
  return bytes <= kDecodeSlackBytes + input_bytes * expansion;
}

void AdviseLargeBuffer(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounds the start up and the end down to whole 2 MiB pages, leaving neighbouring memory
  // unadvised: 6 MiB starting at 3 MiB gives 4 to 8 MiB.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  // Only advice: a system that gives none leaves the buffer as it is.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

namespace {

// The upper bound also keeps the cast to size_t lossless where that type is 32 bits.
PixelBuffer Obtain(std::uint64_t bytes, bool zeroed) {
  if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max() / 2) return {};
  try {
    const auto size = static_cast<std::size_t>(bytes);
    return zeroed ? PixelBuffer(size, 0) : PixelBuffer(size);
  } catch (const std::bad_alloc&) {
    return {};
  } catch (const std::length_error&) {
    return {};
  }
}

}  // namespace

PixelBuffer ObtainBuffer(std::uint64_t bytes) { return Obtain(bytes, true); }

PixelBuffer ObtainUnsetBuffer(std::uint64_t bytes) { return Obtain(bytes, false); }
