// PCX encoder and decoders on 4096 x 4096 pictures, in picture bytes per second.
//
// Sprite: background and colour runs with stretches of noise, as sprite sheets
// are. Worst: alternating bytes of 0xC0 and above, every one a two-byte code.
// BM_WritePcxBodySprites encodes what the sprites set's conversions write: many
// pictures of 32 to 256 pixels a side, rows of background and colour runs of 1
// to 24 pixels (a tenth of the colour pixels unmatched, so 0), most rows
// repeating the one above. BM_DecodePcx8BytesSprites decodes those pictures as
// 8-bit PCX sources in memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

#include "formats/pcx/pcx.h"
#include "formats/source_reader.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace {

constexpr int kSide = 4096;
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

// The seed is fixed, so each run measures the same bytes. Runs are counted in bytes, not pixels:
// in a 24-bit picture they can begin and end inside a pixel, and they carry on across rows.
Bytes SpritePicture(std::size_t bytes) {
  std::mt19937 rng(1);
  Bytes pixels(bytes, 0);
  std::size_t i = 0;
  while (i < bytes) {
    // A run is 1 to 120 bytes, cut to what is left: never 0, so the loop moves on, and never past
    // the end of pixels.
    const std::size_t run = std::min<std::size_t>(rng() % 120 + 1, bytes - i);
    const unsigned kind = rng() % 8;
    const auto colour = static_cast<std::uint8_t>(rng());
    for (std::size_t k = 0; k < run; ++k) {
      // Half background, a quarter flat colour, a quarter noise.
      pixels[i + k] = kind < 4 ? 0 : kind < 6 ? colour : static_cast<std::uint8_t>(rng());
    }
    i += run;
  }
  return pixels;
}

// Neighbours differ, so there are no runs to shorten. PCX marks a run count by its two top bits,
// so a byte of 0xC0 or more needs a count of its own: 0xC0 is stored as 0xC1 0xC0. In interleaved
// RGB a channel's bytes are 3 apart, an odd step, so each channel alternates as well.
Bytes WorstPicture(std::size_t bytes) {
  Bytes pixels(bytes);
  for (std::size_t i = 0; i < bytes; ++i) pixels[i] = (i & 1) != 0 ? 0xC1 : 0xC0;
  return pixels;
}

struct SmallPicture {
  int width;
  int height;
  Bytes pixels;
};

std::vector<SmallPicture> SpriteOutputs() {
  std::mt19937 rng(2);
  std::vector<SmallPicture> pictures(400);
  for (SmallPicture& p : pictures) {
    p.width = 32 + static_cast<int>(rng() % 225);
    p.height = 32 + static_cast<int>(rng() % 225);
    p.pixels.assign(static_cast<std::size_t>(p.width) * p.height, 0);
    for (int y = 0; y < p.height; ++y) {
      std::uint8_t* row = p.pixels.data() + static_cast<std::size_t>(y) * p.width;
      // The first row has none above it to copy, so it is drawn afresh; of the others about three
      // in four are copies.
      if (y > 0 && rng() % 4 != 0) {
        std::copy(row - p.width, row, row);
        continue;
      }
      bool background = rng() % 2 == 0;
      for (int x = 0; x < p.width; background = !background) {
        const int run = 1 + static_cast<int>(rng() % 24);
        // 1 to 255, so a colour run cannot pass for background. It is drawn for background runs
        // too, where it goes unused.
        const auto colour = static_cast<std::uint8_t>(1 + rng() % 255);
        for (int i = 0; i < run && x < p.width; ++i, ++x) {
          // The one-in-ten draw is made for colour pixels only, as || stops at background. A draw
          // added or dropped here shifts the random sequence and changes what is drawn after it.
          row[x] = background || rng() % 10 == 0 ? 0 : colour;
        }
      }
    }
  }
  return pictures;
}

// All four pictures are built on the first call, whichever is asked for: 2 * 16,777,216 + 2 *
// 50,331,648 bytes, 128 MiB, held until the program ends. The benchmarks call this before their
// timed loops.
const Bytes& Picture(bool worst, int channels) {
  static const Bytes sprite8 = SpritePicture(kPixels);
  static const Bytes worst8 = WorstPicture(kPixels);
  static const Bytes sprite24 = SpritePicture(kPixels * 3);
  static const Bytes worst24 = WorstPicture(kPixels * 3);
  if (channels == 1) return worst ? worst8 : sprite8;
  return worst ? worst24 : sprite24;
}

// The stream works on the caller's buffer itself, so bytes has to outlive it and keep its size.
// The callers declare the buffer first, so it is destroyed after the stream.
UniqueFile MemoryStream(Bytes& bytes, const char* mode) {
  UniqueFile f(fmemopen(bytes.data(), bytes.size(), mode));
  if (!f) throw std::runtime_error("fmemopen failed");
  return f;
}

void BM_WritePcxBody(benchmark::State& state) {
  const Bytes& pixels = Picture(state.range(0) != 0, 1);
  const Palette palette = DistinctPalette();
  // Two bytes for each pixel, the worst case, and 1024 to spare.
  Bytes memory(2 * kPixels + 1024);
  UniqueFile f = MemoryStream(memory, "wb");
  for (auto _ : state) {
    // Each iteration overwrites the same memory; without the rewind the stream would sooner or
    // later run off its end.
    std::rewind(f.get());
    WritePcxBody(kSide, kSide, pixels.data(), palette, f.get());
    std::fflush(f.get());
  }
  // rewind clears the error flag too, so this shows the state after the last iteration; they all
  // encode the same picture.
  if (std::ferror(f.get())) state.SkipWithError("write failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPixels));
}

void BM_WritePcxBodySprites(benchmark::State& state) {
  const std::vector<SmallPicture> pictures = SpriteOutputs();
  const Palette palette = DistinctPalette();
  std::size_t pixels = 0;
  for (const SmallPicture& p : pictures) pixels += p.pixels.size();
  Bytes memory(2 * pixels + 1024);
  UniqueFile f = MemoryStream(memory, "wb");
  for (auto _ : state) {
    std::rewind(f.get());
    for (const SmallPicture& p : pictures) {
      WritePcxBody(static_cast<std::uint16_t>(p.width), static_cast<std::uint16_t>(p.height),
                   p.pixels.data(), palette, f.get());
    }
    std::fflush(f.get());
  }
  if (std::ferror(f.get())) state.SkipWithError("write failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
}

template <int kChannels>
void BM_Decode(benchmark::State& state) {
  const Bytes& pixels = Picture(state.range(0) != 0, kChannels);
  Bytes file = kChannels == 1 ? MakePcx8(kSide, kSide, pixels, DistinctPalette())
                              : MakePcx24(kSide, kSide, pixels);
  SourceReader reader;
  ReaderOverBytes(file.data(), file.size(), &reader);
  PcxHeader header;
  for (auto _ : state) {
    // Decoding has moved the reader on, so each iteration goes back to the start for the header.
    SourceSeek(reader, 0);
    ReadPcxHeader(header, reader);
    PixelBuffer decoded = kChannels == 1 ? DecodePcx8(header, reader) : DecodePcx24(header, reader);
    if (decoded.size() != pixels.size()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded.data());
  }
  state.counters["encoded_bytes"] = static_cast<double>(file.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels.size()));
}

// The sprite pictures as 8-bit PCX files in memory, as the conversion reads them.
void BM_DecodePcx8BytesSprites(benchmark::State& state) {
  std::vector<Bytes> files;
  std::size_t pixels = 0;
  for (const SmallPicture& p : SpriteOutputs()) {
    files.push_back(MakePcx8(p.width, p.height, p.pixels, DistinctPalette()));
    pixels += p.pixels.size();
  }
  for (auto _ : state) {
    for (const Bytes& file : files) {
      PcxHeader header;
      // The header is copied from the file's first bytes, and the reader is placed just past them
      // before decoding.
      std::copy(file.begin(), file.begin() + kPcxHeaderBytes, header.bytes.begin());
      SourceReader source;
      ReaderOverBytes(file.data(), file.size(), &source);
      SourceSeek(source, kPcxHeaderBytes);
      PixelBuffer decoded = DecodePcx8(header, source);
      if (decoded.empty()) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(decoded.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
}

void BM_DecodePcx8(benchmark::State& state) { BM_Decode<1>(state); }
void BM_DecodePcx24(benchmark::State& state) { BM_Decode<3>(state); }

}  // namespace

// Argument 0: sprite-like picture; 1: worst case.
BENCHMARK(BM_WritePcxBody)->ArgName("worst")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePcxBodySprites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePcx8)->ArgName("worst")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePcx8BytesSprites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePcx24)->ArgName("worst")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
