// The colour matchers on 4096 x 4096 pictures, in pixels per second, against
// the plain linear search on the same truecolour picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "convert/palette.h"
#include "testing/fixtures.h"
#include "testing/reference_remap.h"

namespace {

constexpr std::uint16_t kSide = 4096;
// 4096 x 4096 is 16,777,216 pixels, so an RGB picture takes 50,331,648 bytes and an index buffer a
// third of that.
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

// Every pixel one of the palette's 256 distinct colours, uniformly mixed, so
// the linear search takes 128 comparisons per pixel on average.
const std::vector<std::uint8_t>& MixedRgb() {
  // The lambda runs once, on the first call; later benchmarks get the same vector, and the fixed
  // seed gives the same pixels on every run.
  static const std::vector<std::uint8_t> pixels = [] {
    const Palette palette = DistinctPalette();
    std::mt19937 rng(42);
    std::vector<std::uint8_t> rgb(3 * kPixels);
    for (std::size_t i = 0; i < kPixels; ++i) {
      // The low 8 bits pick an entry and the factor 3 turns it into a byte offset: entry 200
      // starts at byte 600.
      const std::size_t entry = 3 * (rng() & 255);
      rgb[3 * i] = palette[entry];
      rgb[3 * i + 1] = palette[entry + 1];
      rgb[3 * i + 2] = palette[entry + 2];
    }
    return rgb;
  }();
  return pixels;
}

// Sprite-like: runs of 1 to 32 pixels of one colour, a tenth of the colours
// absent from the palette.
const std::vector<std::uint8_t>& SpriteRgb() {
  static const std::vector<std::uint8_t> pixels = [] {
    const Palette palette = DistinctPalette();
    std::mt19937 rng(7);
    std::vector<std::uint8_t> rgb(3 * kPixels);
    std::size_t i = 0;
    while (i < kPixels) {
      // One draw decides three things from different bits. For 0x00050A03 the entry is 3, 0x050A
      // is 1290 and divides by 10, so blue is changed, and the run is 1 + 5 = 6 pixels.
      const std::uint32_t pick = rng();
      std::uint8_t c[3] = {palette[3 * (pick & 255)], palette[3 * (pick & 255) + 1],
                           palette[3 * (pick & 255) + 2]};
      if ((pick >> 8) % 10 == 0) c[2] ^= 1;  // not in the palette
      // The inner loop moves i on, so the outer loop needs no step; the last run is cut off at the
      // end of the picture.
      for (std::size_t run = 1 + (pick >> 16) % 32; run > 0 && i < kPixels; --run, ++i) {
        rgb[3 * i] = c[0];
        rgb[3 * i + 1] = c[1];
        rgb[3 * i + 2] = c[2];
      }
    }
    return rgb;
  }();
  return pixels;
}

void BM_RemapRgb(benchmark::State& state, const std::vector<std::uint8_t>& (*picture)()) {
  const Palette target = DistinctPalette();
  // The picture is built here, before the timed loop, so its cost is not measured.
  const std::vector<std::uint8_t>& rgb = picture();
  std::vector<std::uint8_t> out(kPixels);
  for (auto _ : state) {
    RemapRgb(rgb.data(), out.data(), target, kSide, kSide);
    // Without these two calls the compiler could drop writes to out that nothing reads.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Counting pixels as items makes the reported items per second pixels per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPixels));
}
BENCHMARK_CAPTURE(BM_RemapRgb, Mixed256, MixedRgb)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RemapRgb, SpriteRuns, SpriteRgb)->Unit(benchmark::kMillisecond);

void BM_RemapRgbLinear(benchmark::State& state) {
  const Palette target = DistinctPalette();
  const std::vector<std::uint8_t>& rgb = MixedRgb();
  std::vector<std::uint8_t> out(kPixels);
  for (auto _ : state) {
    ReferenceRemapRgb(rgb.data(), out.data(), target, kSide, kSide);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPixels));
}
BENCHMARK(BM_RemapRgbLinear)->Name("BM_RemapRgbLinear/Mixed256")->Unit(benchmark::kMillisecond);

void BM_RemapIndexed(benchmark::State& state) {
  const Palette target = DistinctPalette();
  Palette source{};
  for (int i = 0; i < 256; ++i) {  // the target's colours in another order
    // 37 is odd, so i * 37 + 11 modulo 256 hits each entry exactly once: 0 gives 11, 1 gives 48, 7
    // gives 14.
    const int from = 3 * ((i * 37 + 11) & 255);
    source[3 * i] = target[from];
    source[3 * i + 1] = target[from + 1];
    source[3 * i + 2] = target[from + 2];
  }
  std::mt19937 rng(3);
  std::vector<std::uint8_t> indices(kPixels);
  for (auto& v : indices) v = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> out(kPixels);
  for (auto _ : state) {
    RemapIndexed(indices.data(), out.data(), source, target, kSide, kSide);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPixels));
}
BENCHMARK(BM_RemapIndexed)->Unit(benchmark::kMillisecond);

}  // namespace
