// Writes the bundled examples into a folder: a 768-byte ACT palette and a few
// sprites in every source format the converter reads, drawn on the magenta
// background that the palette maps to index 0.
//
//   quorvane-make-examples OUTDIR
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/fixtures.h"

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kBackground{255, 0, 255};
constexpr Rgb kOutline{24, 20, 37};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kSlime{62, 137, 72};
constexpr Rgb kSlimeLight{99, 199, 77};
constexpr Rgb kGold{254, 174, 52};
constexpr Rgb kGoldDark{247, 118, 34};
constexpr Rgb kRed{228, 59, 68};
constexpr Rgb kRedDark{162, 38, 51};
constexpr Rgb kBlue{0, 153, 219};
constexpr Rgb kBlueLight{44, 232, 245};
// Not in the palette: becomes the background.
constexpr Rgb kStray{1, 2, 3};

// File entry 255 becomes palette index 0, so the background goes last; the
// sprite colours come first and a grey ramp fills the rest.
Palette MakeActFile() {
  // Ten colours fill entries 0 to 9; the 10 and 244 in the ramp below depend on that count and
  // must change with it.
  const Rgb named[] = {kOutline,  kWhite, kSlime,   kSlimeLight, kGold,
                       kGoldDark, kRed,   kRedDark, kBlue,       kBlueLight};
  Palette file{};
  int k = 0;
  for (const Rgb& c : named) {
    file[3 * k] = c.r;
    file[3 * k + 1] = c.g;
    file[3 * k + 2] = c.b;
    ++k;
  }
  for (; k < 255; ++k) {
    // Runs from black to white: k = 10 gives 0, k = 132 gives 122 * 255 / 244 = 127, and k = 254
    // gives 255.
    const auto v = static_cast<std::uint8_t>((k - 10) * 255 / 244);
    file[3 * k] = file[3 * k + 1] = file[3 * k + 2] = v;
  }
  file[3 * 255] = kBackground.r;
  file[3 * 255 + 1] = kBackground.g;
  file[3 * 255 + 2] = kBackground.b;
  return file;
}

// Pixels are stored row by row from the top, so (x, y) sits at y * width + x. A new canvas is all
// background.
struct Canvas {
  int width;
  int height;
  std::vector<Rgb> pixels;
  Canvas(int w, int h)
      : width(w), height(h), pixels(static_cast<std::size_t>(w * h), kBackground) {}
  // Points off the canvas are dropped, which lets DrawGem run a row past both edges.
  void Set(int x, int y, Rgb c) {
    if (x >= 0 && y >= 0 && x < width && y < height)
      pixels[static_cast<std::size_t>(y * width + x)] = c;
  }
  Bytes Rgb24() const {
    Bytes out;
    for (const Rgb& c : pixels) out.insert(out.end(), {c.r, c.g, c.b});
    return out;
  }
  Bytes Rgba32() const {
    Bytes out;
    for (const Rgb& c : pixels) {
      // Only an exact match with the background turns transparent, and its colour bytes are still
      // written under alpha 0.
      const std::uint8_t alpha =
          (c.r == kBackground.r && c.g == kBackground.g && c.b == kBackground.b) ? 0 : 255;
      out.insert(out.end(), {c.r, c.g, c.b, alpha});
    }
    return out;
  }
};

// A green slime on a wide margin, so cropping visibly shrinks it.
Canvas DrawSlime() {
  Canvas c(48, 40);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      // An ellipse centred on (24, 26) with half-axes 14 and 10; d is below 1 inside it. Rows
      // after 30 are cut off for a flat base, and the outline is the band where d exceeds 0.75. At
      // (24, 17), dy is -0.9 and d is 0.81, so that pixel is outline.
      const double dx = (x - 24) / 14.0;
      const double dy = (y - 26) / 10.0;
      const double d = dx * dx + dy * dy;
      if (y <= 30 && d < 1.0) c.Set(x, y, d > 0.75 ? kOutline : (dy < -0.4 ? kSlimeLight : kSlime));
    }
  }
  // Closes the base one row below the cut, one pixel wider on each side than the body at its
  // widest.
  for (int x = 10; x <= 38; ++x) c.Set(x, 31, kOutline);
  // The eyes come after the fill, because a later Set replaces an earlier one.
  c.Set(19, 23, kWhite);
  c.Set(29, 23, kWhite);
  c.Set(20, 24, kOutline);
  c.Set(30, 24, kOutline);
  c.Set(40, 5, kStray);  // dropped to the background, so crop ignores it
  return c;
}

Canvas DrawCoin() {
  Canvas c(20, 20);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      // The centre 9.5 falls between two pixels of the 20 by 20 canvas, so the disc is symmetric
      // and covers columns 2 to 17.
      const double d = std::hypot(x - 9.5, y - 9.5);
      if (d < 8.0) c.Set(x, y, d > 6.8 ? kGoldDark : kGold);
    }
  }
  for (int y = 6; y <= 13; ++y) c.Set(9, y, kGoldDark);
  return c;
}

Canvas DrawHeart() {
  Canvas c(17, 15);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const double fx = (x - 8) / 8.0;
      // Turned over, because rows grow downwards while the curve has its lobes at positive fy.
      const double fy = (6 - y) / 7.0;
      const double v = std::pow(fx * fx + fy * fy - 1.0, 3.0) - fx * fx * fy * fy * fy;
      // Points on the curve count as inside: at (8, 13), fx is 0 and fy is -1, so v is 0 and the
      // tip is drawn.
      if (v <= 0.0)
        c.Set(x, y, (x >= 3 && x <= 4 && y >= 3 && y <= 4) ? kWhite : (y > 9 ? kRedDark : kRed));
    }
  }
  return c;
}

Canvas DrawGem() {
  Canvas c(16, 16);
  for (int y = 2; y < 14; ++y) {
    // half grows from 4 at row 2 to 7 at row 5, then falls from 9 at row 6 to 2 at row 13. Row 6
    // asks for x = -1 to 16, and Set drops the two ends.
    const int half = y < 6 ? y + 2 : 15 - y;
    for (int x = 8 - half; x < 8 + half; ++x) c.Set(x, y, x < 8 ? kBlueLight : kBlue);
  }
  return c;
}

// The canvas as indices into a palette of its own, in an order unlike the
// working palette's, so matching has to translate every index.
void ToIndexed(const Canvas& c, Bytes* indices, Palette* palette) {
  // Colours are numbered as the scan first meets them, counting down from 255: in the gem the
  // background gets 255, kBlueLight 254 and kBlue 253. This holds for at most 256 colours.
  std::vector<Rgb> colours;
  indices->clear();
  *palette = Palette{};
  for (const Rgb& p : c.pixels) {
    std::size_t i = 0;
    while (i < colours.size() &&
           !(colours[i].r == p.r && colours[i].g == p.g && colours[i].b == p.b)) {
      ++i;
    }
    if (i == colours.size()) colours.push_back(p);
    indices->push_back(static_cast<std::uint8_t>(255 - i));
  }
  for (std::size_t i = 0; i < colours.size(); ++i) {
    (*palette)[3 * (255 - i)] = colours[i].r;
    (*palette)[3 * (255 - i) + 1] = colours[i].g;
    (*palette)[3 * (255 - i) + 2] = colours[i].b;
  }
}

bool Save(const std::filesystem::path& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The file is closed even after a short write, and the result counts because buffered bytes may
  // only be written out then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  const std::filesystem::path sprites = dir / "sprites";
  std::error_code ec;
  std::filesystem::create_directories(sprites, ec);

  const Palette act = MakeActFile();
  bool ok = Save(dir / "palette.act", Bytes(act.begin(), act.end()));

  const Canvas slime = DrawSlime();
  PngLayout png;
  png.width = slime.width;
  png.height = slime.height;
  png.color_type = 2;
  png.samples = slime.Rgb24();
  png.srgb = true;  // as image editors save them; colours still match exactly
  ok = Save(sprites / "slime.png", MakePng(png)) && ok;

  const Canvas coin = DrawCoin();
  BmpLayout bmp;
  bmp.width = coin.width;
  bmp.height = coin.height;
  bmp.bits = 24;
  bmp.pixels = coin.Rgb24();
  ok = Save(sprites / "coin.bmp", MakeBmp(bmp)) && ok;

  const Canvas heart = DrawHeart();
  BmpLayout heart_bmp;
  heart_bmp.width = heart.width;
  heart_bmp.height = heart.height;
  heart_bmp.bits = 8;
  ToIndexed(heart, &heart_bmp.pixels, &heart_bmp.palette);
  ok = Save(sprites / "heart.bmp", MakeBmp(heart_bmp)) && ok;

  const Canvas gem = DrawGem();
  Bytes gem_indices;
  Palette gem_palette{};
  ToIndexed(gem, &gem_indices, &gem_palette);
  ok = Save(sprites / "gem.pcx", MakePcx8(gem.width, gem.height, gem_indices, gem_palette)) && ok;

  PngLayout star;
  star.width = gem.width;
  star.height = gem.height;
  star.color_type = 6;
  star.samples = gem.Rgba32();
  ok = Save(sprites / "gem-alpha.png", MakePng(star)) && ok;

  ok = Save(sprites / "coin-planes.pcx", MakePcx24(coin.width, coin.height, coin.Rgb24())) && ok;

  // The coin as a run-length TGA (rows bottom first, blue, green, red) and the
  // heart as a GIF with its palette as the global table.
  TgaLayout tga;
  tga.width = coin.width;
  tga.height = coin.height;
  tga.image_type = 10;
  const Bytes coin_rgb = coin.Rgb24();
  for (int y = coin.height - 1; y >= 0; --y) {
    for (int x = 0; x < coin.width; ++x) {
      const std::uint8_t* c = &coin_rgb[static_cast<std::size_t>(y * coin.width + x) * 3];
      tga.pixels.insert(tga.pixels.end(), {c[2], c[1], c[0]});
    }
  }
  ok = Save(sprites / "coin-rle.tga", MakeTga(tga)) && ok;
  GifLayout gif;
  gif.global_table = Bytes(heart_bmp.palette.begin(), heart_bmp.palette.end());
  GifImage heart_image;
  heart_image.width = heart.width;
  heart_image.height = heart.height;
  heart_image.indices = heart_bmp.pixels;
  gif.images = {heart_image};
  ok = Save(sprites / "heart-lzw.gif", MakeGif(gif)) && ok;

  if (!ok) {
    std::fprintf(stderr, "%s: cannot write the examples into %s\n", argv[0], argv[1]);
    return 1;
  }
  std::printf("examples written to %s: palette.act and %s\n", argv[1], sprites.string().c_str());
  return 0;
}
