// Types every format and the conversion share.
//
// IndexedImage: width * height bytes, one palette index per pixel.
// RgbImage: width * height * 3 bytes, red, green, blue per pixel.
// Both are stored top row first, left to right, with no row padding; width and
// height travel beside the buffer. A decoder returns its picture as a
// PixelBuffer, a std::vector whose sizing leaves new bytes unset; an empty
// one means "no buffer".
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

// Results of the yes/no tests: 0 passes, 1 fails.
constexpr int kPass = 0;
constexpr int kFail = 1;

// 256 entries of red, green, blue.
constexpr std::size_t kPaletteBytes = 768;
using Palette = std::array<std::uint8_t, kPaletteBytes>;

// The largest width or height the matchers and the PCX writer take.
constexpr std::int64_t kMaxSide = 65535;

// Buffers of this size or more are offered huge pages.
constexpr std::size_t kLargeBufferBytes = std::size_t{4} << 20;

// Asks the system to back the whole huge pages inside a buffer with huge
// pages, where it gives them on request (Linux): a sheet of tens of megabytes
// then takes tens of page faults instead of thousands, and misses the TLB less
// when walked. Does nothing elsewhere.
void AdviseLargeBuffer(void* data, std::size_t bytes);

// Bytes left unset when a buffer is sized, so a picture written whole is not
// zero-filled first (sheets of tens of megabytes cost about as much again to
// clear); a value given, as in PixelBuffer(n, 0) or resize(n, 0), is stored.
// Large buffers are offered huge pages.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    T* p = std::allocator<T>::allocate(n);
    if (n >= kLargeBufferBytes / sizeof(T)) AdviseLargeBuffer(p, n * sizeof(T));
    return p;
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
};

using PixelBuffer = std::vector<std::uint8_t, UnsetAllocator<std::uint8_t>>;

// A picture compared with plain bytes, byte for byte.
inline bool operator==(const PixelBuffer& a, const std::vector<std::uint8_t>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
