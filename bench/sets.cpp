// The deterministic benchmark sets: the same bytes on every run. sprites:
// 2000 pictures of 32 to 256 pixels a side; mixed: 1200 of 512 x 512; both
// cycle through palette PNG, RGB PNG, RGBA PNG, 24-bit BMP, 8-bit BMP and 8-bit
// PCX. large: 24 sheets of 4096 x 4096, RGB PNG, 24-bit BMP and 8-bit PCX in
// turn. About half of each picture is background and about 5 % of its pixels
// are colours the palette lacks; the rest are runs of palette colours.
#include "bench/sets.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The palette by index (index 0 the background); the ACT file stores it reversed.
Palette TargetPalette() { return DistinctPalette(); }

// A colour no palette entry holds: entry i's blue is 7 i, this one's 7 i + 1.
void OffColour(int i, std::uint8_t* rgb) {
  rgb[0] = static_cast<std::uint8_t>(i);
  rgb[1] = static_cast<std::uint8_t>(255 - i);
  rgb[2] = static_cast<std::uint8_t>((i * 7 + 1) & 255);
}

struct Random {
  std::uint64_t state;
  std::uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};

// What a picture holds before it is stored: per pixel a palette index, or
// (marked by off) an off-palette colour numbered by the index.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> index;
  std::vector<std::uint8_t> off;
};

Picture Draw(int width, int height, std::uint64_t seed) {
  Picture p;
  p.width = width;
  p.height = height;
  const std::size_t n = static_cast<std::size_t>(width) * height;
  p.index.assign(n, 0);
  p.off.assign(n, 0);
  Random r{seed};
  // Rows of alternating background and colour runs, each run 1 to 24 pixels;
  // a row repeats the one above most of the time, as sprite rows do.
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = p.index.data() + static_cast<std::size_t>(y) * width;
    std::uint8_t* off = p.off.data() + static_cast<std::size_t>(y) * width;
    if (y > 0 && r.Below(4) != 0) {
      std::copy(row - width, row, row);
      std::copy(off - width, off, off);
      continue;
    }
    int x = 0;
    bool background = r.Below(2) == 0;
    while (x < width) {
      const int run = 1 + static_cast<int>(r.Below(24));
      const std::uint8_t colour = static_cast<std::uint8_t>(1 + r.Below(255));
      for (int i = 0; i < run && x < width; ++i, ++x) {
        row[x] = background ? 0 : colour;
        // 10 % of the colour pixels (about 5 % of all) lack a palette entry.
        off[x] = !background && r.Below(10) == 0 ? 1 : 0;
      }
      background = !background;
    }
  }
  return p;
}

Bytes Rgb(const Picture& p, int channels) {
  const Palette t = TargetPalette();
  Bytes out;
  out.reserve(p.index.size() * channels);
  for (std::size_t i = 0; i < p.index.size(); ++i) {
    std::uint8_t rgb[3];
    if (p.off[i] != 0) {
      OffColour(p.index[i], rgb);
    } else {
      rgb[0] = t[3 * p.index[i]];
      rgb[1] = t[3 * p.index[i] + 1];
      rgb[2] = t[3 * p.index[i] + 2];
    }
    out.insert(out.end(), rgb, rgb + 3);
    if (channels == 4) out.push_back(static_cast<std::uint8_t>(p.index[i] == 0 ? 0 : 255));
  }
  return out;
}

// The source's own palette for the indexed kinds: 240 of the target's colours
// in another order (the background first), then 16 off-palette colours.
Palette SourcePalette() {
  const Palette t = TargetPalette();
  Palette s{};
  s[0] = t[0];
  s[1] = t[1];
  s[2] = t[2];
  for (int k = 1; k < 240; ++k) {
    const int from = 1 + (k * 37) % 255;
    for (int c = 0; c < 3; ++c) s[3 * k + c] = t[3 * from + c];
  }
  for (int k = 240; k < 256; ++k) OffColour(k * 13 % 256, &s[3 * k]);
  return s;
}

// Indices into SourcePalette for the same picture: colours the source palette
// lacks become one of its off-palette entries.
Bytes SourceIndices(const Picture& p) {
  std::vector<int> to_source(256, -1);
  to_source[0] = 0;
  for (int k = 1; k < 240; ++k) to_source[1 + (k * 37) % 255] = k;
  Bytes out(p.index.size());
  for (std::size_t i = 0; i < p.index.size(); ++i) {
    const int s = to_source[p.index[i]];
    out[i] = static_cast<std::uint8_t>(p.off[i] != 0 || s < 0 ? 240 + p.index[i] % 16 : s);
  }
  return out;
}

enum Kind { kPalettePng, kRgbPng, kRgbaPng, kBmp24, kBmp8, kPcx8 };

Bytes Encode(const Picture& p, Kind kind, const char** extension) {
  switch (kind) {
    case kPalettePng:
    case kRgbPng:
    case kRgbaPng: {
      PngLayout s;
      s.width = p.width;
      s.height = p.height;
      s.color_type = kind == kPalettePng ? 3 : kind == kRgbPng ? 2 : 6;
      s.palette = SourcePalette();
      s.samples = kind == kPalettePng ? SourceIndices(p) : Rgb(p, kind == kRgbPng ? 3 : 4);
      *extension = ".png";
      return MakePng(s);
    }
    case kBmp24:
    case kBmp8: {
      BmpLayout s;
      s.width = p.width;
      s.height = p.height;
      s.bits = kind == kBmp24 ? 24 : 8;
      s.palette = SourcePalette();
      s.pixels = kind == kBmp24 ? Rgb(p, 3) : SourceIndices(p);
      *extension = ".bmp";
      return MakeBmp(s);
    }
    case kPcx8:
    default:
      *extension = ".pcx";
      return MakePcx8(p.width, p.height, SourceIndices(p), SourcePalette());
  }
}

bool Save(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace

bool WriteSetPalette(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  Bytes act(768);
  const Palette t = TargetPalette();
  for (int j = 0; j < 256; ++j) {
    for (int c = 0; c < 3; ++c) act[3 * j + c] = t[3 * (255 - j) + c];
  }
  return Save(dir / "palette.act", act);
}

bool WriteSet(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir / name);
  int count = 0;
  std::vector<Kind> kinds = {kPalettePng, kRgbPng, kRgbaPng, kBmp24, kBmp8, kPcx8};
  if (name == "sprites") count = 2000;
  if (name == "mixed") count = 1200;
  if (name == "large") {
    count = 24;
    kinds = {kRgbPng, kBmp24, kPcx8};
  }
  if (count == 0) return false;
  Random sizes{0x5EED + name.size()};
  for (int i = 0; i < count; ++i) {
    int w = 512;
    int h = 512;
    if (name == "sprites") {
      w = 32 + static_cast<int>(sizes.Below(225));
      h = 32 + static_cast<int>(sizes.Below(225));
    } else if (name == "large") {
      w = h = 4096;
    }
    const Kind kind = kinds[static_cast<std::size_t>(i) % kinds.size()];
    const Picture p = Draw(w, h, 1000003ull * static_cast<std::uint64_t>(i + 1) + name.size());
    const char* extension = "";
    const Bytes bytes = Encode(p, kind, &extension);
    char file[64];
    std::snprintf(file, sizeof file, "%04d-%d%s", i, static_cast<int>(kind), extension);
    if (!Save(dir / name / file, bytes)) return false;
  }
  return true;
}
