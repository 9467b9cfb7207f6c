// Writes the seed inputs of every fuzz target, made with the project's own
// file builders, and the crafted files of the hardening tests.
//
//   quorvane-fuzz-seeds SEEDDIR     one folder per target: convert, pcx, bmp, png, pcx_roundtrip,
//   png_diff, png_roundtrip quorvane-fuzz-seeds --crafted DIR
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/crafted_files.h"
#include "testing/fixtures.h"

namespace fs = std::filesystem;

namespace {

struct Seed {
  std::string name;
  Bytes bytes;
};

bool Save(const fs::path& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Indices with runs, odd widths and bytes of 0xC0 and above.
Bytes Pattern(int width, int height, int channels) {
  Bytes out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * channels; ++x) {
      out.push_back(static_cast<std::uint8_t>(x < width / 2 ? 0xC8 + y : (x * 29 + y * 7) & 0xFF));
    }
  }
  return out;
}

std::vector<Seed> PcxSeeds() {
  const Palette palette = DistinctPalette();
  std::vector<Seed> seeds;
  seeds.push_back({"pcx8-1x1", MakePcx8(1, 1, {0xC5}, palette)});
  seeds.push_back({"pcx8-5x3", MakePcx8(5, 3, Pattern(5, 3, 1), palette)});
  seeds.push_back({"pcx8-70x2-long-runs", MakePcx8(70, 2, Bytes(140, 7), palette)});
  seeds.push_back({"pcx24-2x2", MakePcx24(2, 2, Pattern(2, 2, 3))});
  seeds.push_back({"pcx24-5x3", MakePcx24(5, 3, Pattern(5, 3, 3))});
  Bytes four = MakePcx24(3, 2, Pattern(3, 2, 3));
  four[65] = 4;
  seeds.push_back({"pcx24-3x2-4planes", four});
  return seeds;
}

std::vector<Seed> BmpSeeds() {
  std::vector<Seed> seeds;
  const auto add = [&](const char* name, int width, int height, int bits, bool core, bool top_down,
                       std::uint32_t clr_used) {
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bits = bits;
    layout.core = core;
    layout.top_down = top_down;
    layout.clr_used = clr_used;
    layout.palette = DistinctPalette();
    layout.pixels = Pattern(width, height, bits == 8 ? 1 : 3);
    seeds.push_back({name, MakeBmp(layout)});
  };
  add("bmp-info8-3x2", 3, 2, 8, false, false, 0);
  add("bmp-info8-5x2-16-colours", 5, 2, 8, false, false, 16);
  add("bmp-core8-3x3", 3, 3, 8, true, false, 0);
  add("bmp-info24-5x3", 5, 3, 24, false, false, 0);
  add("bmp-info24-3x2-top-down", 3, 2, 24, false, true, 0);
  add("bmp-info32-3x2", 3, 2, 32, false, false, 0);
  add("bmp-core24-2x2", 2, 2, 24, true, false, 0);
  return seeds;
}

std::vector<Seed> PngSeeds() {
  std::vector<Seed> seeds;
  const auto add = [&](const char* name, int width, int height, int type, int depth,
                       bool interlaced, int entries) {
    PngLayout layout;
    layout.width = width;
    layout.height = height;
    layout.color_type = type;
    layout.bit_depth = depth;
    layout.interlaced = interlaced;
    layout.palette = DistinctPalette();
    layout.palette_entries = entries;
    const int channels = type == 3 || type == 0 ? 1 : type == 4 ? 2 : type == 2 ? 3 : 4;
    layout.samples = Pattern(width, height, channels * (depth == 16 ? 2 : 1));
    if (type == 3) {
      for (auto& s : layout.samples) s = static_cast<std::uint8_t>(s % entries);
    }
    seeds.push_back({name, MakePng(layout)});
  };
  add("png-rgb8-3x2", 3, 2, 2, 8, false, 0);
  add("png-rgb16-2x2", 2, 2, 2, 16, false, 0);
  add("png-rgba8-3x2", 3, 2, 6, 8, false, 0);
  add("png-rgba16-2x1", 2, 1, 6, 16, false, 0);
  add("png-palette-4x3-16", 4, 3, 3, 8, false, 16);
  add("png-rgb8-9x9-interlaced", 9, 9, 2, 8, true, 0);
  add("png-gray8-2x2", 2, 2, 0, 8, false, 0);
  add("png-rgba16-13x11-interlaced", 13, 11, 6, 8, true, 0);
  add("png-palette-31x9-interlaced", 31, 9, 3, 8, true, 200);
  add("png-rgb16-17x5", 17, 5, 2, 16, false, 0);
  PngLayout tagged;
  tagged.width = 3;
  tagged.height = 2;
  tagged.color_type = 3;
  tagged.palette = DistinctPalette();
  tagged.palette_entries = 8;
  tagged.samples = {0, 1, 2, 3, 4, 5};
  tagged.srgb = true;
  tagged.gamma = 0.45455;
  tagged.text = true;
  seeds.push_back({"png-palette-3x2-srgb-gama-text", MakePng(tagged)});
  return seeds;
}

std::vector<Seed> RoundTripSeeds() {
  std::vector<Seed> seeds;
  const Palette palette = DistinctPalette();
  const auto add = [&](const char* name, int width, int height, const Bytes& pixels) {
    Bytes b{static_cast<std::uint8_t>(width - 1), static_cast<std::uint8_t>((width - 1) >> 8),
            static_cast<std::uint8_t>(height - 1), static_cast<std::uint8_t>((height - 1) >> 8)};
    b.insert(b.end(), palette.begin(), palette.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    seeds.push_back({name, b});
  };
  add("roundtrip-1x1", 1, 1, {0xC0});
  add("roundtrip-5x3", 5, 3, Pattern(5, 3, 1));
  add("roundtrip-130x2-runs", 130, 2, Bytes(130, 0));
  add("roundtrip-64x1-run", 64, 1, Bytes(64, 7));
  return seeds;
}

bool WriteAll(const fs::path& dir, const std::vector<Seed>& seeds) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  bool ok = true;
  for (const Seed& s : seeds) ok = Save(dir / s.name, s.bytes) && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--crafted") == 0) {
    std::vector<Seed> crafted;
    for (const auto& list : {CraftedPcxFiles(), CraftedBmpFiles(), CraftedPngFiles()}) {
      for (const CraftedFile& c : list) crafted.push_back({c.name, c.bytes});
    }
    return WriteAll(argv[2], crafted) ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEEDDIR | --crafted DIR\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  const std::vector<Seed> pcx = PcxSeeds();
  const std::vector<Seed> bmp = BmpSeeds();
  const std::vector<Seed> png = PngSeeds();
  std::vector<Seed> all = pcx;
  all.insert(all.end(), bmp.begin(), bmp.end());
  all.insert(all.end(), png.begin(), png.end());
  bool ok = WriteAll(dir / "pcx", pcx);
  ok = WriteAll(dir / "bmp", bmp) && ok;
  ok = WriteAll(dir / "png", png) && ok;
  ok = WriteAll(dir / "png_diff", png) && ok;
  ok = WriteAll(dir / "convert", all) && ok;
  ok = WriteAll(dir / "pcx_roundtrip", RoundTripSeeds()) && ok;
  ok = WriteAll(dir / "png_roundtrip", RoundTripSeeds()) && ok;
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
