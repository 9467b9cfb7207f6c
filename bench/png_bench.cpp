// PNG decoding of one picture held in memory, in pixels per second: libpng
// (the reference) against the libdeflate decoder, for each colour type the
// sets hold, on a 2048 x 2048 sheet and on a 128 x 128 sprite (where the
// costs paid once a file count).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "formats/png/png_fast.h"
#include "formats/png/png_reader.h"
#include "formats/png/zlib_check.h"
#include "testing/fixtures.h"

namespace {

// Runs of 1 to 24 palette indices, half of them background, rows often
// repeating the one above.
std::vector<std::uint8_t> SheetIndices(int side) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(side) * side);
  for (int y = 0; y < side; ++y) {
    std::uint8_t* row = indices.data() + static_cast<std::size_t>(side) * y;
    if (y > 0 && rng() % 4 != 0) {
      std::copy(row - side, row, row);
      continue;
    }
    bool background = true;
    for (int x = 0; x < side;) {
      const std::uint8_t colour = static_cast<std::uint8_t>(1 + rng() % 255);
      for (int run = 1 + static_cast<int>(rng() % 24); run > 0 && x < side; --run, ++x) {
        row[x] = background ? 0 : colour;
      }
      background = !background;
    }
  }
  return indices;
}

const Bytes& Sheet(int color_type, int side) {
  static std::vector<Bytes> files(14);
  Bytes& file = files[static_cast<std::size_t>(color_type) * 2 + (side > 128 ? 1 : 0)];
  if (file.empty()) {
    const std::vector<std::uint8_t> indices = SheetIndices(side);
    const Palette palette = DistinctPalette();
    PngLayout layout;
    layout.width = side;
    layout.height = side;
    layout.color_type = color_type;
    layout.palette = palette;
    const int channels = color_type == 3 ? 1 : color_type == 2 ? 3 : 4;
    for (std::uint8_t i : indices) {
      if (channels == 1) {
        layout.samples.push_back(i);
        continue;
      }
      layout.samples.insert(layout.samples.end(), &palette[3 * i], &palette[3 * i] + 3);
      if (channels == 4) layout.samples.push_back(255);
    }
    file = MakePng(layout);
  }
  return file;
}

void BM_Libpng(benchmark::State& state) {
  const int side = static_cast<int>(state.range(1));
  const Bytes& file = Sheet(static_cast<int>(state.range(0)), side);
  SourceReader reader;
  ReaderOverBytes(file.data(), file.size(), &reader);
  for (auto _ : state) benchmark::DoNotOptimize(DecodePng(reader));
  state.SetItemsProcessed(state.iterations() * side * side);
}

void BM_Libdeflate(benchmark::State& state) {
  const int side = static_cast<int>(state.range(1));
  const Bytes& file = Sheet(static_cast<int>(state.range(0)), side);
  PixelBuffer picture;
  if (DecodePngFast(file.data(), file.size(), &picture) != kPngFastDecoded) {
    state.SkipWithError("the libdeflate decoder declined the sheet");
    return;
  }
  for (auto _ : state) {
    DecodePngFast(file.data(), file.size(), &picture);
    benchmark::DoNotOptimize(picture.data());
  }
  state.SetItemsProcessed(state.iterations() * side * side);
}

// The check of the sheet's deflate blocks alone, which walks the symbols of
// every block but the last to find where the next begins.
void BM_DeflateCheck(benchmark::State& state) {
  const int side = static_cast<int>(state.range(1));
  const Bytes& file = Sheet(static_cast<int>(state.range(0)), side);
  // The image data, gathered from its chunks.
  Bytes stream;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                               std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
      stream.insert(stream.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += 12 + length;
  }
  if (stream.size() < 2 || CheckDeflateBlocks(stream.data() + 2, stream.size() - 2, 0) != kPass) {
    state.SkipWithError("the sheet's stream does not pass the check");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(CheckDeflateBlocks(stream.data() + 2, stream.size() - 2, 0));
  }
  state.SetItemsProcessed(state.iterations() * side * side);
}

// Colour types 3 (palette), 2 (RGB) and 6 (RGBA), by side.
BENCHMARK(BM_Libpng)
    ->ArgsProduct({{3, 2, 6}, {2048, 128}})
    ->ArgNames({"type", "side"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libdeflate)
    ->ArgsProduct({{3, 2, 6}, {2048, 128}})
    ->ArgNames({"type", "side"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_DeflateCheck)
    ->ArgsProduct({{3, 2, 6}, {2048, 128}})
    ->ArgNames({"type", "side"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
