// Writes the seed inputs of every fuzz target, made with the project's own
// file builders, and the crafted files of the hardening tests.
//
//   quorvane-fuzz-seeds SEEDDIR     one folder per target: convert, pcx, bmp, png, pcx_roundtrip,
//   png_diff, tga, gif, bmp_kinds, pcx_planes quorvane-fuzz-seeds --crafted DIR
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/crafted_files.h"
#include "testing/fixtures.h"

namespace fs = std::filesystem;

namespace {

// One file to write; the name is used unchanged as the file name inside the target's folder.
struct Seed {
  std::string name;
  Bytes bytes;
};

bool Save(const fs::path& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so the file is closed even after a short write, and its result counts
  // because buffered bytes may only fail to reach the disk there.
  return std::fclose(f) == 0 && ok;
}

// Indices with runs, odd widths and bytes of 0xC0 and above.
Bytes Pattern(int width, int height, int channels) {
  Bytes out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * channels; ++x) {
      // The run covers width / 2 bytes, not pixels, whatever the channel count. Row 1 of a 5-wide,
      // one-channel picture is 0xC9, 0xC9, 65, 94, 123.
      out.push_back(static_cast<std::uint8_t>(x < width / 2 ? 0xC8 + y : (x * 29 + y * 7) & 0xFF));
    }
  }
  return out;
}

std::vector<Seed> PcxSeeds() {
  const Palette palette = DistinctPalette();
  std::vector<Seed> seeds;
  // 0xC5 lies in the range PCX reserves for run counts, so even this single pixel has to be stored
  // as a run of one.
  seeds.push_back({"pcx8-1x1", MakePcx8(1, 1, {0xC5}, palette)});
  seeds.push_back({"pcx8-5x3", MakePcx8(5, 3, Pattern(5, 3, 1), palette)});
  // A PCX run count has six bits and stops at 63, so a row of 70 equal pixels needs more than one
  // run.
  seeds.push_back({"pcx8-70x2-long-runs", MakePcx8(70, 2, Bytes(140, 7), palette)});
  seeds.push_back({"pcx24-2x2", MakePcx24(2, 2, Pattern(2, 2, 3))});
  seeds.push_back({"pcx24-5x3", MakePcx24(5, 3, Pattern(5, 3, 3))});
  Bytes four = MakePcx24(3, 2, Pattern(3, 2, 3));
  // Byte 65 of the PCX header is the plane count. Only that byte changes; the body built from
  // three channels stays as it is.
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
    // Pixels deeper than 8 bits get three bytes each here, 32-bit ones included, so this pattern
    // supplies no fourth byte.
    layout.pixels = Pattern(width, height, bits == 8 ? 1 : 3);
    seeds.push_back({name, MakeBmp(layout)});
  };
  add("bmp-info8-3x2", 3, 2, 8, false, false, 0);
  // The palette is declared with 16 colours while the pattern starts its rows at index 200, so
  // this seed also has indices beyond the used colours. A count of 0, as in the other seeds, means
  // the full table for the depth.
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
    // Samples per pixel by PNG colour type: grey and palette 1, grey with alpha 2, RGB 3, RGBA 4.
    // At 16 bits each sample takes two bytes, so RGB needs six bytes a pixel.
    const int channels = type == 3 || type == 0 ? 1 : type == 4 ? 2 : type == 2 ? 3 : 4;
    layout.samples = Pattern(width, height, channels * (depth == 16 ? 2 : 1));
    if (type == 3) {
      // Keeps indices inside the palette, for example 200 becomes 2 with 11 entries. Type 3
      // therefore needs a nonzero entries argument, or this divides by zero.
      for (auto& s : layout.samples) s = static_cast<std::uint8_t>(s % entries);
    }
    if (depth < 8) {
      // Samples are held one per byte even at low depths, so each is cut to the values its depth
      // can hold: at 4 bits, 200 becomes 8.
      for (auto& s : layout.samples) s = static_cast<std::uint8_t>(s & ((1 << depth) - 1));
    }
    seeds.push_back({name, MakePng(layout)});
  };
  add("png-rgb8-3x2", 3, 2, 2, 8, false, 0);
  add("png-rgb16-2x2", 2, 2, 2, 16, false, 0);
  add("png-rgba8-3x2", 3, 2, 6, 8, false, 0);
  add("png-rgba16-2x1", 2, 1, 6, 16, false, 0);
  add("png-palette-4x3-16", 4, 3, 3, 8, false, 16);
  // Adam7 interlacing works on 8x8 tiles, so a side of 9 leaves partial tiles at the right and
  // bottom edges.
  add("png-rgb8-9x9-interlaced", 9, 9, 2, 8, true, 0);
  add("png-gray8-2x2", 2, 2, 0, 8, false, 0);
  add("png-rgba16-13x11-interlaced", 13, 11, 6, 8, true, 0);
  add("png-palette-31x9-interlaced", 31, 9, 3, 8, true, 200);
  add("png-rgb16-17x5", 17, 5, 2, 16, false, 0);
  add("png-gray1-13x3", 13, 3, 0, 1, false, 0);
  add("png-gray2-9x5-interlaced", 9, 5, 0, 2, true, 0);
  add("png-gray4-7x3", 7, 3, 0, 4, false, 0);
  add("png-gray16-5x4", 5, 4, 0, 16, false, 0);
  add("png-grayalpha8-6x3", 6, 3, 4, 8, false, 0);
  add("png-grayalpha16-11x9-interlaced", 11, 9, 4, 16, true, 0);
  add("png-palette1-17x2", 17, 2, 3, 1, false, 2);
  add("png-palette2-9x9-interlaced", 9, 9, 3, 2, true, 4);
  add("png-palette4-5x3", 5, 3, 3, 4, false, 11);
  // Built by hand because add has no arguments for the sRGB, gamma and text settings. The six
  // samples stay below the eight palette entries.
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
    // Must match the layout PictureFromInput reads: each side less one, low byte first, then the
    // palette, then the pixels. A width of 130 is stored as 129, 0.
    Bytes b{static_cast<std::uint8_t>(width - 1), static_cast<std::uint8_t>((width - 1) >> 8),
            static_cast<std::uint8_t>(height - 1), static_cast<std::uint8_t>((height - 1) >> 8)};
    b.insert(b.end(), palette.begin(), palette.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    seeds.push_back({name, b});
  };
  add("roundtrip-1x1", 1, 1, {0xC0});
  add("roundtrip-5x3", 5, 3, Pattern(5, 3, 1));
  // Only one row of pixels is given for two; PictureFromInput repeats them to fill the picture.
  // The 130 equal pixels of a row go past two full PCX runs of 63, and the 64 of the next seed are
  // one more than a single run holds.
  add("roundtrip-130x2-runs", 130, 2, Bytes(130, 0));
  add("roundtrip-64x1-run", 64, 1, Bytes(64, 7));
  return seeds;
}

std::vector<Seed> TgaSeeds() {
  std::vector<Seed> seeds;
  const auto add = [&](const char* name, int type, int bits, std::uint8_t descriptor) {
    TgaLayout layout;
    layout.width = 5;
    layout.height = 3;
    layout.image_type = type;
    layout.pixel_bits = bits;
    layout.descriptor = descriptor;
    // Run-length TGA types are the plain types plus 8, so 9 is reduced to 1 and gets a colour map
    // as well.
    const int base = type > 8 ? type - 8 : type;
    if (base == 1) {
      layout.map_type = 1;
      // The map's first entry is numbered 2, so its 36 bytes, at three a colour, serve indices 2
      // to 13.
      layout.map_first = 2;
      layout.map = Pattern(12, 1, 3);
    }
    layout.pixels = Pattern(5, 3, (bits + 7) / 8);
    // Equal leading bytes give the run-length types something to repeat, and 7 is an index within
    // the colour map. At 8 bits this covers the first row of five and one pixel of the second.
    for (std::size_t i = 0; i < 6 && i < layout.pixels.size(); ++i) layout.pixels[i] = 7;
    seeds.push_back({name, MakeTga(layout)});
  };
  add("tga-mapped-5x3", 1, 8, 0);
  add("tga-mapped-rle-5x3", 9, 8, 0x20);
  add("tga-rgb16-5x3", 2, 16, 0x10);
  add("tga-rgb24-rle-5x3", 10, 24, 0);
  add("tga-rgb32-5x3-top", 2, 32, 0x28);
  add("tga-grey8-rle-5x3", 11, 8, 0);
  add("tga-grey16-5x3", 3, 16, 0x30);
  return seeds;
}

std::vector<Seed> GifSeeds() {
  std::vector<Seed> seeds;
  Bytes table;
  for (int i = 0; i < 16 * 3; ++i) table.push_back(static_cast<std::uint8_t>(i * 5));
  GifImage image;
  image.width = 7;
  image.height = 5;
  image.code_size = 4;
  image.indices = Pattern(7, 5, 1);
  // The table has 16 colours and the code size is 4 bits, so indices are cut to 0 to 15.
  for (auto& v : image.indices) v &= 15;
  GifLayout plain;
  plain.global_table = table;
  plain.images = {image};
  seeds.push_back({"gif-7x5-global", MakeGif(plain)});
  GifLayout two = plain;
  two.comment = true;
  GifImage second = image;
  second.interlaced = true;
  // Twelve bytes are four colours, which is why this image's indices are cut to 0 to 3. The
  // changes are made on a copy, so the first image keeps its own indices and the global table.
  second.table = Bytes(table.begin(), table.begin() + 12);
  for (auto& v : second.indices) v &= 3;
  two.images.push_back(second);
  seeds.push_back({"gif-7x5-two-images", MakeGif(two)});
  GifLayout local;
  // Changing image here leaves the earlier seeds alone, since their layouts hold copies. This
  // layout sets no global table, so the colours come from the image's own.
  image.interlaced = true;
  image.table = table;
  local.images = {image};
  seeds.push_back({"gif-7x5-local-interlaced", MakeGif(local)});
  return seeds;
}

std::vector<Seed> BmpKindSeeds() {
  std::vector<Seed> seeds;
  const auto add = [&](const char* name, int header, int bits, std::uint32_t compression,
                       std::vector<std::uint32_t> masks, Bytes data, int height = 3) {
    BmpFileLayout layout;
    layout.header_bytes = header;
    layout.width = 5;
    layout.height = height;
    layout.bits = bits;
    layout.compression = compression;
    layout.masks = std::move(masks);
    layout.palette = DistinctPalette();
    // Depths up to 8 get a full palette, 2 entries at 1 bit and 256 at 8; deeper pixels carry
    // their colours themselves and get none.
    layout.palette_entries = bits <= 8 ? 1 << bits : 0;
    layout.clr_used = static_cast<std::uint32_t>(layout.palette_entries);
    layout.data = std::move(data);
    seeds.push_back({name, MakeBmpFile(layout)});
  };
  const Bytes indices = Pattern(5, 3, 1);
  Bytes ones = indices;
  for (auto& v : ones) v &= 1;
  Bytes nibbles = indices;
  for (auto& v : nibbles) v &= 15;
  add("bmp-info1-5x3", 40, 1, 0, {}, PackBmpRows(ones, 5, 3, 1));
  add("bmp-core4-5x3", 12, 4, 0, {}, PackBmpRows(nibbles, 5, 3, 4));
  // A negative BMP height marks rows stored from the top down, so the rows are packed with the
  // matching flag.
  add("bmp-v5-8-5x3-top", 124, 8, 0, {}, PackBmpRows(indices, 5, 3, 8, true), -3);
  add("bmp-os2-2-5x3", 64, 2, 0, {}, PackBmpRows(ones, 5, 3, 2));
  // Three pixels of 1, end of line, a literal 4, 5, 6 with a padding byte to keep it even, a move
  // of one right and one row on, two pixels of 9, end of bitmap. The move lands on column 4 of 5,
  // so the second 9 falls past the edge.
  add("bmp-rle8-5x3", 40, 8, 1, {}, {3, 1, 0, 0, 0, 3, 4, 5, 6, 0, 0, 2, 1, 1, 2, 9, 0, 1});
  // The run of five alternates the two nibbles, giving 1, 2, 1, 2, 1. The literal 3, 4, 5, 6 fills
  // two bytes and needs no padding.
  add("bmp-rle4-5x3", 40, 4, 2, {}, {5, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 2, 1, 0, 0, 1});
  // BMP rows are padded to four bytes: five 16-bit pixels take 10 bytes, stored as 12, while five
  // 32-bit ones take exactly 20.
  add("bmp-bitfields16-5x3", 40, 16, 3, {0xF800, 0x07E0, 0x001F}, Pattern(12, 3, 1));
  add("bmp-v4-rgb16-5x3", 108, 16, 0, {}, Pattern(12, 3, 1));
  add("bmp-v3-bitfields32-5x3", 56, 32, 3, {0x3FF00000, 0x000FFC00, 0x3FF}, Pattern(20, 3, 1));
  return seeds;
}

std::vector<Seed> PcxPlanarSeeds() {
  std::vector<Seed> seeds;
  const auto add = [&](const char* name, int bits, int planes, int bytes_per_line) {
    Bytes file = MakePcxHeader(11, 3, planes, bytes_per_line);
    // Byte 3 of the PCX header is the bits per pixel, and the 48 bytes from 16 on are its
    // 16-colour palette.
    file[3] = static_cast<std::uint8_t>(bits);
    for (int i = 0; i < 48; ++i) file[16 + i] = static_cast<std::uint8_t>(i * 5);
    for (int line = 0; line < 3 * planes; ++line) {
      // 0xC2 repeats the next byte twice, so the literals start at position 2 and each line
      // decodes to exactly bytes_per_line bytes. The literals reach 45 at most, below 0xC0, and so
      // are not taken for run counts.
      file.insert(file.end(), {0xC2, static_cast<std::uint8_t>(0x5A + line)});
      for (int b = 2; b < bytes_per_line; ++b) file.push_back(static_cast<std::uint8_t>(b * 9));
    }
    seeds.push_back({name, file});
  };
  add("pcx-1bit-1plane-11x3", 1, 1, 2);
  add("pcx-1bit-4planes-11x3", 1, 4, 2);
  // Eleven 1-bit pixels need two bytes; the four used here leave padding at the end of each
  // plane's line.
  add("pcx-1bit-3planes-11x3", 1, 3, 4);
  add("pcx-4bit-1plane-11x3", 4, 1, 6);
  return seeds;
}

bool WriteAll(const fs::path& dir, const std::vector<Seed>& seeds) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  bool ok = true;
  // Save stands before ok so that one failure does not stop the remaining files. A folder that
  // could not be made shows up the same way, as files that fail to open.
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
    // The crafted files go straight into the given folder, without a subfolder per target.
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
  const std::vector<Seed> tga = TgaSeeds();
  const std::vector<Seed> gif = GifSeeds();
  const std::vector<Seed> bmp_kinds = BmpKindSeeds();
  const std::vector<Seed> pcx_planes = PcxPlanarSeeds();
  // The convert target takes the files of every format. The round-trip seeds stay out because they
  // are raw sizes, palette and pixels, not image files.
  std::vector<Seed> all = pcx;
  for (const auto* more : {&bmp, &png, &tga, &gif, &bmp_kinds, &pcx_planes}) {
    all.insert(all.end(), more->begin(), more->end());
  }
  bool ok = WriteAll(dir / "pcx", pcx);
  ok = WriteAll(dir / "bmp", bmp) && ok;
  ok = WriteAll(dir / "png", png) && ok;
  ok = WriteAll(dir / "png_diff", png) && ok;
  ok = WriteAll(dir / "convert", all) && ok;
  ok = WriteAll(dir / "pcx_roundtrip", RoundTripSeeds()) && ok;
  ok = WriteAll(dir / "tga", tga) && ok;
  ok = WriteAll(dir / "gif", gif) && ok;
  ok = WriteAll(dir / "bmp_kinds", bmp_kinds) && ok;
  ok = WriteAll(dir / "pcx_planes", pcx_planes) && ok;
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
