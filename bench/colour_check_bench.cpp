// What the colour check costs a batch: the same sources converted end to end
// (open, decode, match, crop, write) without it, as the window runs, and with
// it, as the command line runs. Each source is converted both ways, one after
// the other, so a busy machine slows both alike; the counter overhead_pct is
// the share of the checked runs' time spent on the check, the median of the
// iterations. Linux only (the thread's processor time).
//
// Sprites: PNG (RGBA), BMP (24 bits) and PCX (one plane) pictures of background
// around runs of palette colours, 3 % of the runs (2 % of the PCX indices)
// colours the palette lacks. Photos: truecolour
// pictures in which nearly every pixel is a colour of its own that the palette
// lacks, the check's worst case. SetSprites and SetMixed: the sprites and mixed
// sets bench/compare measures (bench/sets.cpp), the six source kinds with
// scattered misses.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/sets.h"
#include "convert/job.h"
#include "convert/palette.h"
#include "formats/diagnostics.h"
#include "formats/stream.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace {

struct BatchFiles {
  ScopedTempDir dir;
  std::vector<std::string> sources;
  std::string out;
  Palette working{};
};

// Working palette: DistinctPalette reversed, as the load stores it.
Palette Working() {
  const Palette file = DistinctPalette();
  Palette p{};
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) p[3 * i + c] = file[3 * (255 - i) + c];
  }
  return p;
}

// A sprite: background around a blob of runs of palette colours, `miss_per_mille`
// of the runs a colour the palette lacks.
Bytes SpriteRgb(int side, int miss_per_mille, std::mt19937& rng, int channels) {
  const Palette p = DistinctPalette();
  Bytes out;
  out.reserve(static_cast<std::size_t>(side) * side * channels);
  int run = 0;
  std::uint8_t c[3] = {};
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int dx = x - side / 2, dy = y - side / 2;
      const bool inside = dx * dx + dy * dy < side * side / 6;
      if (run == 0) {
        const std::uint32_t pick = rng();
        const int entry = 1 + static_cast<int>(pick % 254);
        for (int k = 0; k < 3; ++k) c[k] = p[3 * entry + k];
        if (static_cast<int>((pick >> 8) % 1000) < miss_per_mille) c[2] ^= 1;
        run = 1 + static_cast<int>((pick >> 20) % 24);
      }
      --run;
      for (int k = 0; k < 3; ++k) out.push_back(inside ? c[k] : p[3 * 255 + k]);
      if (channels == 4) out.push_back(inside ? 255 : 0);
    }
  }
  return out;
}

BatchFiles& Sprites() {
  static BatchFiles* batch = [] {
    auto* b = new BatchFiles;
    b->working = Working();
    b->out = b->dir.File("out");
    std::filesystem::create_directories(b->out);
    std::mt19937 rng(5);
    for (int i = 0; i < 24; ++i) {
      const int side = 96 + 32 * (i % 6);
      const std::string name = b->dir.File(std::string("s").append(std::to_string(i)));
      Bytes bytes;
      if (i % 3 == 0) {
        bytes = MakePng({.width = side,
                         .height = side,
                         .color_type = 6,
                         .samples = SpriteRgb(side, 30, rng, 4)});
      } else if (i % 3 == 1) {
        bytes = MakeBmp({.width = side, .height = side, .pixels = SpriteRgb(side, 30, rng, 3)});
      } else {
        // One plane over the working palette with its last few colours
        // changed: the same sprite, as indices.
        Palette own = b->working;
        for (int e = 250; e < 256; ++e) own[3 * e + 1] ^= 1;
        const Bytes rgb = SpriteRgb(side, 0, rng, 3);
        Bytes indices(static_cast<std::size_t>(side) * side);
        RemapRgb(rgb.data(), indices.data(), b->working, static_cast<std::uint16_t>(side),
                 static_cast<std::uint16_t>(side));
        bytes = MakePcx8(side, side, indices, own);
      }
      WriteFileBytes(name, bytes);
      b->sources.push_back(name);
    }
    return b;
  }();
  return *batch;
}

BatchFiles& Photos() {
  static BatchFiles* batch = [] {
    auto* b = new BatchFiles;
    b->working = Working();
    b->out = b->dir.File("out");
    std::filesystem::create_directories(b->out);
    std::mt19937 rng(9);
    for (int i = 0; i < 4; ++i) {
      const int side = 512;
      Bytes rgb(static_cast<std::size_t>(side) * side * 3);
      for (std::size_t k = 0; k < rgb.size(); k += 3) {
        const std::uint32_t v = rng();
        rgb[k] = static_cast<std::uint8_t>(v), rgb[k + 1] = static_cast<std::uint8_t>(v >> 8),
        rgb[k + 2] = static_cast<std::uint8_t>(v >> 16);
      }
      const std::string name = b->dir.File(std::string("p").append(std::to_string(i)));
      WriteFileBytes(name,
                     i % 2 == 0
                         ? MakePng({.width = side, .height = side, .color_type = 2, .samples = rgb})
                         : MakeBmp({.width = side, .height = side, .pixels = rgb}));
      b->sources.push_back(name);
    }
    return b;
  }();
  return *batch;
}

// A set of bench/sets.cpp as bench/compare makes it.
BatchFiles* MakeSetBatch(const std::string& name) {
  auto* b = new BatchFiles;
  const std::filesystem::path dir = b->dir.File("sets");
  if (!WriteSetPalette(dir) || !WriteSet(dir, name)) std::abort();
  for (const auto& entry : std::filesystem::directory_iterator(dir / name)) {
    b->sources.push_back(entry.path().string());
  }
  std::sort(b->sources.begin(), b->sources.end());
  // The palette as the command line loads it.
  UniqueFile act(std::fopen((dir / "palette.act").c_str(), "rb"));
  if (act == nullptr) std::abort();
  ReadActPalette(b->working, act.get());
  b->out = b->dir.File("out");
  std::filesystem::create_directories(b->out);
  return b;
}

BatchFiles& SetSprites() {
  static BatchFiles* batch = MakeSetBatch("sprites");
  return *batch;
}

BatchFiles& SetMixed() {
  static BatchFiles* batch = MakeSetBatch("mixed");
  return *batch;
}

// The thread's processor time, kernel time of its reads and writes included:
// unlike the wall clock, it does not count the time other programs of a busy
// machine take.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct BatchTimes {
  double plain = 0;
  double checked = 0;
};

// Converts each source of the batch twice, without and with the check, into
// two empty output folders, as bench/compare does: a file renamed over an
// earlier output costs the file system more than a new one, which would hide
// what the check costs. The two conversions of a source are timed back to
// back, so a busy machine slows both alike; which goes first alternates, so
// neither gains from the caches the other warmed.
BatchTimes RunBatch(const BatchFiles& b) {
  const std::string out[2] = {b.out + "/plain", b.out + "/checked"};
  for (const std::string& dir : out) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  BatchTimes times;
  bool checked_first = false;
  for (const std::string& source : b.sources) {
    for (int k = 0; k < 2; ++k) {
      const bool checked = (k == 0) == checked_first;
      ConvertOutcome outcome;
      SourceStats stats;
      const double start = ThreadSeconds();
      ConvertSource(source.c_str(), out[checked ? 1 : 0].c_str(), 1, b.working, &outcome,
                    checked ? &stats : nullptr);
      benchmark::DoNotOptimize(stats.unmatched.pixels);
      (checked ? times.checked : times.plain) += ThreadSeconds() - start;
    }
    checked_first = !checked_first;
  }
  return times;
}

// The median of the iterations' shares, so what is left of the noise
// (caches, page faults, other programs) weighs least.
void BM_Batch(benchmark::State& state, BatchFiles& (*batch)()) {
  // The readers' header lines would only cost both runs alike.
  SetDiagnosticStream(nullptr);
  const BatchFiles& b = batch();
  double plain = 1e9, checked = 1e9;
  std::vector<double> shares;
  for (auto _ : state) {
    const BatchTimes t = RunBatch(b);
    plain = std::min(plain, t.plain);
    checked = std::min(checked, t.checked);
    shares.push_back(100 * (t.checked - t.plain) / t.checked);
  }
  std::sort(shares.begin(), shares.end());
  const std::size_t n = shares.size();
  state.counters["plain_ms"] = 1000 * plain;
  state.counters["checked_ms"] = 1000 * checked;
  state.counters["overhead_pct"] =
      n % 2 == 1 ? shares[n / 2] : (shares[n / 2 - 1] + shares[n / 2]) / 2;
}
BENCHMARK_CAPTURE(BM_Batch, Sprites, Sprites)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Batch, SetSprites, SetSprites)->Unit(benchmark::kMillisecond)->MinTime(6.0);
BENCHMARK_CAPTURE(BM_Batch, SetMixed, SetMixed)->Unit(benchmark::kMillisecond)->MinTime(8.0);
BENCHMARK_CAPTURE(BM_Batch, Photos, Photos)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
