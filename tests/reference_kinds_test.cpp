// Every kind of source, written by ImageMagick from a known picture, converted
// by the engine and checked against ImageMagick's own decode of the same file:
// a second decoder, not ours. Each row also checks the file is of the kind it
// names (the report's format), so a writer that picked another layout is
// caught rather than testing the wrong thing. Skipped where ImageMagick is not
// installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "convert/job.h"
#include "convert/source_stats.h"
#include "formats/diagnostics.h"
#include "formats/pcx/pcx.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 13;
constexpr int kHeight = 7;

// The picture's colours: a few levels per channel, chosen per row's needs.
enum class Colours { kBlackWhite, kGrey2, kGrey4, kGrey, kFour, kSixteen, kMany, kFiveSixFive };

// 8-bit values an n-bit channel carries through ImageMagick's writer to
// values whose 8-bit form by our rule, floor(v * 255 / (2^n - 1)), equals
// the one by repeating its bits, as ImageMagick reads them: the two readers
// agree on these, and only on these is one a reference for the other.
std::vector<std::uint8_t> ExactLevels(int bits) {
  std::vector<std::uint8_t> levels;
  const int top = (1 << bits) - 1;
  for (int v = 0; v <= top; ++v) {
    const int repeated = (v << (8 - bits)) | (v >> (2 * bits - 8));
    if (v * 255 / top != repeated) continue;
    levels.push_back(static_cast<std::uint8_t>((v * 255 + top - 1) / top));  // at or above v's
  }
  return levels;
}

// Red, green, blue for pixel i of the picture.
std::array<std::uint8_t, 3> PixelOf(Colours colours, int i) {
  const auto grey = [](int v) {
    const auto g = static_cast<std::uint8_t>(v);
    return std::array<std::uint8_t, 3>{g, g, g};
  };
  switch (colours) {
    case Colours::kBlackWhite:
      return grey((i * 7 / 3) % 2 == 0 ? 0 : 255);
    case Colours::kGrey2:
      return grey(85 * ((i * 5 + i / kWidth) % 4));
    case Colours::kGrey4:
      return grey(17 * ((i * 7 + i / kWidth) % 16));
    case Colours::kGrey:
      return grey((i * 37 + 11) % 256);
    case Colours::kFour: {
      static const std::array<std::uint8_t, 3> kTable[4] = {
          {10, 20, 30}, {200, 100, 50}, {0, 255, 128}, {250, 250, 5}};
      return kTable[(i * 3 + i / kWidth) % 4];
    }
    case Colours::kSixteen:
      return {static_cast<std::uint8_t>(16 * (i % 16)),
              static_cast<std::uint8_t>(255 - 9 * (i % 16)),
              static_cast<std::uint8_t>(40 + 7 * ((i * 5) % 16))};
    case Colours::kMany:
      return {static_cast<std::uint8_t>(i * 29), static_cast<std::uint8_t>(i * 7 + 3),
              static_cast<std::uint8_t>(255 - i * 13)};
    case Colours::kFiveSixFive: {
      static const std::vector<std::uint8_t> five = ExactLevels(5);
      static const std::vector<std::uint8_t> six = ExactLevels(6);
      return {five[(i * 3) % five.size()], six[(i * 5 + 1) % six.size()],
              five[(i * 7 + 2) % five.size()]};
    }
  }
  return {};
}

// The picture as a binary PPM.
Bytes Ppm(Colours colours) {
  const std::string head =
      "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  Bytes out(head.begin(), head.end());
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const auto rgb = PixelOf(colours, i);
    out.insert(out.end(), rgb.begin(), rgb.end());
  }
  return out;
}

struct KindCase {
  std::string name;
  Colours colours;
  // ImageMagick's options and output format, before the file name; or, for a
  // kind it does not write, "made" and the extension, the file built here.
  std::string write;
  std::string format;  // what the report must call the file
  Bytes (*make)(const Bytes& ppm) = nullptr;
};

// The picture's pixels (red, green, blue) from its PPM.
Bytes PixelsOf(const Bytes& ppm) { return Bytes(ppm.end() - kWidth * kHeight * 3, ppm.end()); }

// The picture's colours as a palette (each in order of first use) and its indices.
struct Indexed {
  Palette palette{};
  int colours = 0;
  Bytes indices;
};

Indexed IndexedOf(const Bytes& ppm) {
  const Bytes rgb = PixelsOf(ppm);
  Indexed out;
  std::map<std::array<std::uint8_t, 3>, int> seen;
  for (std::size_t p = 0; p < rgb.size(); p += 3) {
    const std::array<std::uint8_t, 3> c = {rgb[p], rgb[p + 1], rgb[p + 2]};
    auto [it, inserted] = seen.try_emplace(c, out.colours);
    if (inserted) std::copy(c.begin(), c.end(), out.palette.begin() + 3 * out.colours++);
    out.indices.push_back(static_cast<std::uint8_t>(it->second));
  }
  return out;
}

Bytes MadePngPalette2(const Bytes& ppm) {
  const Indexed p = IndexedOf(ppm);
  PngLayout layout;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.color_type = 3;
  layout.bit_depth = 2;
  layout.samples = p.indices;
  layout.palette = p.palette;
  layout.palette_entries = p.colours;
  return MakePng(layout);
}

// RLE4: each pair of pixels one run of two, each row ended, the picture too.
Bytes MadeBmpRle4(const Bytes& ppm) {
  const Indexed p = IndexedOf(ppm);
  BmpFileLayout layout;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.bits = 4;
  layout.compression = 2;
  layout.palette = p.palette;
  layout.palette_entries = 16;
  for (int y = kHeight - 1; y >= 0; --y) {
    for (int x = 0; x < kWidth; x += 2) {
      const std::uint8_t a = p.indices[static_cast<std::size_t>(y * kWidth + x)];
      const std::uint8_t b =
          x + 1 < kWidth ? p.indices[static_cast<std::size_t>(y * kWidth + x + 1)] : 0;
      layout.data.insert(layout.data.end(), {static_cast<std::uint8_t>(x + 1 < kWidth ? 2 : 1),
                                             static_cast<std::uint8_t>(a << 4 | b)});
    }
    layout.data.insert(layout.data.end(), {0, 0});
  }
  layout.data.insert(layout.data.end(), {0, 1});
  return MakeBmpFile(layout);
}

// Truecolour TGA of 16 bits, rows from the top, right to left.
Bytes MadeTga16(const Bytes& ppm) {
  const Bytes rgb = PixelsOf(ppm);
  TgaLayout layout;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.image_type = 10;
  layout.pixel_bits = 16;
  layout.descriptor = 0x30;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = kWidth - 1; x >= 0; --x) {
      const std::uint8_t* c = &rgb[static_cast<std::size_t>(y * kWidth + x) * 3];
      const unsigned v = (unsigned{c[0]} * 31 / 255) << 10 | (unsigned{c[1]} * 31 / 255) << 5 |
                         (unsigned{c[2]} * 31 / 255);
      layout.pixels.insert(layout.pixels.end(),
                           {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    }
  }
  return MakeTga(layout);
}

// Sixteen colours in four planes of one bit. (One plane of one bit is left
// out of this table: ImageMagick reads its 1 as black, where Pillow and this
// program read it white.)
Bytes MadePcx1x4(const Bytes& ppm) {
  const int planes = 4;
  const Indexed p = IndexedOf(ppm);
  const int bytes_per_line = 2;
  Bytes file = MakePcxHeader(kWidth, kHeight, planes, bytes_per_line);
  file[3] = 1;
  std::copy_n(p.palette.begin(), 48, file.begin() + 16);
  const Bytes& indices = p.indices;
  for (int y = 0; y < kHeight; ++y) {
    for (int plane = 0; plane < planes; ++plane) {
      Bytes line(bytes_per_line, 0);
      for (int x = 0; x < kWidth; ++x) {
        const unsigned bit = (indices[static_cast<std::size_t>(y * kWidth + x)] >> plane) & 1;
        line[x / 8] = static_cast<std::uint8_t>(line[x / 8] | bit << (7 - x % 8));
      }
      for (std::uint8_t v : line) {
        if (v >= 0xC0) file.push_back(0xC1);
        file.push_back(v);
      }
    }
  }
  return file;
}

bool HaveImageMagick() {
  static const bool have = RunCommand("convert -version").exit_code == 0;
  return have;
}

class ReferenceKinds : public testing::TestWithParam<KindCase> {};

TEST_P(ReferenceKinds, ConvertToWhatImageMagickDecodes) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const KindCase& c = GetParam();
  ScopedTempDir dir;
  const std::string ppm = dir.File("picture.ppm");
  WriteFileBytes(ppm, Ppm(c.colours));
  // Named for its kind: a TGA has no signature ImageMagick could read it by.
  std::string kind = c.write.substr(c.write.rfind(' ') + 1);
  if (kind == "BMP3") kind = "BMP";
  for (char& ch : kind) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  const std::string source = dir.File("source." + kind);
  if (c.make != nullptr) {
    WriteFileBytes(source, c.make(Ppm(c.colours)));
  } else {
    const CommandResult written =
        RunCommand("convert " + ShellQuote(ppm) + " " + c.write + ":" + ShellQuote(source));
    ASSERT_EQ(written.exit_code, 0) << written.err;
  }
  // The reference: ImageMagick's decode of the file, as 8-bit red, green, blue,
  // its rows put where the file's origin says.
  const std::string raw = dir.File("reference.rgb");
  const CommandResult decoded =
      RunCommand("convert " + ShellQuote(source) + " -auto-orient -depth 8 rgb:" + ShellQuote(raw));
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  const Bytes reference = ReadFileBytes(raw);
  ASSERT_EQ(reference.size(), std::size_t{kWidth} * kHeight * 3);

  // The working palette: a colour the picture lacks at index 0, then every
  // colour of the reference, so each pixel has one index that holds its colour.
  std::map<std::array<std::uint8_t, 3>, int> index_of;
  Palette palette{};
  palette[0] = 1;
  palette[1] = 2;
  palette[2] = 3;
  int next = 1;
  for (std::size_t p = 0; p < reference.size(); p += 3) {
    const std::array<std::uint8_t, 3> rgb = {reference[p], reference[p + 1], reference[p + 2]};
    ASSERT_NE(rgb, (std::array<std::uint8_t, 3>{1, 2, 3}));
    if (index_of.count(rgb) != 0) continue;
    ASSERT_LT(next, 256);
    index_of[rgb] = next;
    std::copy(rgb.begin(), rgb.end(), palette.begin() + 3 * next);
    ++next;
  }
  for (int i = next; i < 256; ++i) std::copy_n(palette.begin(), 3, palette.begin() + 3 * i);

  const std::string out = dir.File("out");
  fs::create_directory(out);
  SetDiagnosticStream(nullptr);
  ConvertOutcome outcome;
  SourceStats stats;
  const int result = ConvertSource(source.c_str(), out.c_str(), 0, palette, &outcome, &stats);
  SetDiagnosticStream(stdout);
  ASSERT_EQ(result, kConverted) << DescribeConvertResult(result);
  EXPECT_STREQ(FormatName(stats.format), c.format.c_str());
  EXPECT_EQ(stats.unmatched.pixels, 0u);
  SourceReader written_pcx = ReaderFromBytes(ReadFileBytes(outcome.output_path));
  PcxHeader header;
  ASSERT_EQ(ReadPcxHeader(header, written_pcx), 1);
  const PixelBuffer indices = DecodePcx8(header, written_pcx);
  ASSERT_EQ(indices.size(), std::size_t{kWidth} * kHeight);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::array<std::uint8_t, 3> rgb = {reference[3 * i], reference[3 * i + 1],
                                             reference[3 * i + 2]};
    ASSERT_EQ(indices[i], index_of[rgb]) << "pixel " << i % kWidth << "," << i / kWidth;
  }
}

const KindCase kKinds[] = {
    {"PngGrey1", Colours::kBlackWhite, "-define png:color-type=0 -define png:bit-depth=1 PNG",
     "png-grey-1"},
    {"PngGrey2", Colours::kGrey2, "-define png:color-type=0 -define png:bit-depth=2 PNG",
     "png-grey-2"},
    {"PngGrey4Interlaced", Colours::kGrey4,
     "-interlace PNG -define png:color-type=0 -define png:bit-depth=4 PNG", "png-grey-4"},
    {"PngGrey8", Colours::kGrey, "-define png:color-type=0 -define png:bit-depth=8 PNG",
     "png-grey"},
    {"PngGrey16", Colours::kGrey, "-define png:color-type=0 -define png:bit-depth=16 PNG",
     "png-grey-16"},
    {"PngGreyAlpha8", Colours::kGrey,
     "-alpha on -channel A -fx 'i%3/2' +channel -define png:color-type=4 -define png:bit-depth=8 "
     "PNG",
     "png-grey-alpha"},
    {"PngGreyAlpha16", Colours::kGrey,
     "-alpha on -define png:color-type=4 -define png:bit-depth=16 PNG", "png-grey-alpha-16"},
    {"PngPalette1", Colours::kBlackWhite, "-define png:color-type=3 -define png:bit-depth=1 PNG",
     "png-palette-1"},
    {"PngPalette2", Colours::kFour, "made png", "png-palette-2", MadePngPalette2},
    {"PngPalette4Interlaced", Colours::kFour,
     "-interlace PNG -define png:color-type=3 -define png:bit-depth=4 PNG", "png-palette-4"},
    {"Bmp1", Colours::kBlackWhite, "-type Palette -colors 2 BMP3", "bmp-1"},
    {"Bmp4", Colours::kSixteen, "-type Palette BMP3", "bmp-4"},
    {"BmpRle8", Colours::kMany, "-type Palette -compress RLE BMP3", "bmp-rle8"},
    {"BmpRle4", Colours::kSixteen, "made bmp", "bmp-rle4", MadeBmpRle4},
    {"Bmp8V5Header", Colours::kMany, "-type Palette -compress None BMP", "bmp-8"},
    {"Bmp24V5Header", Colours::kMany, "-type TrueColor BMP", "bmp-24"},
    {"Bmp32Bitfields", Colours::kMany, "-type TrueColorAlpha BMP", "bmp-32-masks"},
    {"Bmp16Rgb565", Colours::kFiveSixFive, "-define bmp:subtype=RGB565 BMP", "bmp-16"},
    {"Tga24", Colours::kMany, "-compress None TGA", "tga-24"},
    {"Tga24TopLeft", Colours::kMany, "-orient TopLeft -compress None TGA", "tga-24"},
    {"Tga16RleTopRight", Colours::kFiveSixFive, "made tga", "tga-16", MadeTga16},
    {"Tga24Rle", Colours::kMany, "-compress RLE TGA", "tga-24"},
    {"Tga32", Colours::kMany, "-alpha on -compress None TGA", "tga-32"},
    {"TgaGrey", Colours::kGrey, "-type Grayscale -compress None TGA", "tga-grey"},
    {"TgaMappedRle", Colours::kSixteen, "-type Palette -compress RLE TGA", "tga-mapped"},
    {"Gif", Colours::kMany, "GIF", "gif"},
    {"GifInterlaced", Colours::kSixteen, "-interlace GIF GIF", "gif"},
    {"Pcx1x4", Colours::kSixteen, "made pcx", "pcx-1x4", MadePcx1x4},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ReferenceKinds, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<KindCase>& info) {
                           return info.param.name;
                         });

}  // namespace
