/*
 * Builds small planar PCX files in memory from known colour indices, decodes them and expects the
 * same indices back. MakePlanar splits rows into coded plane lines behind a header, HeaderOf
 * copies that header out again, and Decode hands it with a positioned reader to DecodePcxPlanar.
 * Hand-made files cover what the builder can't produce: overlong runs, refused layouts and a
 * header far larger than its data.
 */
#include "formats/pcx/pcx_planes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace {

// Each byte as a code: itself below 0xC0, else a run of one.
void AppendCodes(Bytes& out, const Bytes& line) {
  for (std::uint8_t v : line) {
    // A bare 0xC5 would be read as a count of five, so it goes out as C1 C5.
    if (v >= 0xC0) out.push_back(0xC1);
    out.push_back(v);
  }
}

PcxHeader HeaderOf(const Bytes& file) {
  PcxHeader header;
  std::copy_n(file.begin(), 128, header.bytes.begin());
  return header;
}

// A planar PCX of indices (top row first): each row's plane lines packed as
// the layout stores them, bytes_per_line each.
Bytes MakePlanar(int width, int height, int bits, int planes, const Bytes& indices) {
  const int per_byte = 8 / bits;
  // Rounds up to whole bytes, then to an even count: 19 one-bit pixels need 3 bytes and get 4.
  const int bytes_per_line = ((width + per_byte - 1) / per_byte + 1) / 2 * 2;
  Bytes file = MakePcxHeader(width, height, planes, bytes_per_line);
  file[3] = static_cast<std::uint8_t>(bits);
  for (int i = 0; i < 48; ++i) file[16 + i] = static_cast<std::uint8_t>(200 - 3 * i);
  for (int y = 0; y < height; ++y) {
    for (int plane = 0; plane < planes; ++plane) {
      Bytes line(static_cast<std::size_t>(bytes_per_line), 0);
      for (int x = 0; x < width; ++x) {
        const unsigned v = indices[static_cast<std::size_t>(y * width + x)];
        if (bits == 4) {
          // The even pixel takes the high half: indices 10 and 3 give 0xA3.
          line[x / 2] = static_cast<std::uint8_t>(line[x / 2] | (v << (x % 2 == 0 ? 4 : 0)));
        } else {
          // Bit number `plane` of the index goes in, leftmost pixel in the top bit: index 5 at x =
          // 2 sets 0x20 in planes 0 and 2 but not in plane 1.
          line[x / 8] =
              static_cast<std::uint8_t>(line[x / 8] | (((v >> plane) & 1) << (7 - x % 8)));
        }
      }
      AppendCodes(file, line);
    }
  }
  return file;
}

PixelBuffer Decode(const Bytes& file, ReaderPath path = ReaderPath::kWhole) {
  SourceReader reader = ReaderFromBytes(file, path);
  // The header is passed separately, so the reader must already stand at the first code.
  SourceSeek(reader, 128);
  return DecodePcxPlanar(HeaderOf(file), reader);
}

struct PlanarCase {
  std::string name;
  int bits;
  int planes;
  int width;
  int height;
};
std::ostream& operator<<(std::ostream& os, const PlanarCase& c) { return os << c.name; }

class PcxPlanarLayouts : public ::testing::TestWithParam<PlanarCase> {};

TEST_P(PcxPlanarLayouts, GatherEveryPlanesBit) {
  const PlanarCase& c = GetParam();
  const int colours = c.bits == 4 ? 16 : 1 << c.planes;
  Bytes indices;
  // Seven is odd, so a row steps through the colours before one recurs: with 16 colours it starts
  // 0, 7, 14, 5, 12.
  for (int i = 0; i < c.width * c.height; ++i) {
    indices.push_back(static_cast<std::uint8_t>((i * 7 + i / c.width) % colours));
  }
  const Bytes file = MakePlanar(c.width, c.height, c.bits, c.planes, indices);
  ASSERT_EQ(IsPcxPlanarLayout(HeaderOf(file)), kPass);
  EXPECT_EQ(PcxLayoutRefusal(HeaderOf(file)), "");
  EXPECT_EQ(Decode(file), indices);
  EXPECT_EQ(Decode(file, ReaderPath::kWindow), indices);
}

// Widths 9, 17 and 33 go one pixel past a byte boundary, and 7 leaves half a byte unused at four
// bits.
INSTANTIATE_TEST_SUITE_P(Layouts, PcxPlanarLayouts,
                         ::testing::Values(PlanarCase{"OneBitOnePlane", 1, 1, 19, 3},
                                           PlanarCase{"OneBitTwoPlanes", 1, 2, 9, 4},
                                           PlanarCase{"OneBitThreePlanes", 1, 3, 17, 2},
                                           PlanarCase{"OneBitFourPlanes", 1, 4, 33, 5},
                                           PlanarCase{"FourBitsOnePlane", 4, 1, 7, 3},
                                           PlanarCase{"OnePixel", 1, 4, 1, 1}),
                         [](const auto& row) { return row.param.name; });

TEST(PcxPlanar, PaletteIsBlackAndWhiteOrTheHeaders) {
  const Bytes mono = MakePlanar(1, 1, 1, 1, {1});
  const Palette bw = PcxPlanarPalette(HeaderOf(mono));
  EXPECT_EQ(Bytes(bw.begin(), bw.begin() + 6), (Bytes{0, 0, 0, 255, 255, 255}));
  EXPECT_EQ(bw[6], 0);
  const Bytes ega = MakePlanar(1, 1, 1, 4, {9});
  const Palette p = PcxPlanarPalette(HeaderOf(ega));
  EXPECT_EQ(p[0], 200);
  // Byte 47 of the header's colours is the last of 16 entries; from entry 16 on the palette must
  // be zero.
  EXPECT_EQ(p[3 * 15 + 2], 200 - 3 * 47);
  EXPECT_EQ(p[3 * 16], 0);
}

// A run passing the end of a plane's line is cut there: the next plane's line
// starts with the next code.
TEST(PcxPlanar, RunPastALinesEndIsCut) {
  Bytes file = MakePcxHeader(16, 1, 2, 2);
  file[3] = 1;
  file.insert(file.end(), {0xC3, 0xFF, 0x0F, 0x00});  // plane 0: FF FF (third cut); plane 1: 0F 00
  // Plane 0 sets bit 0 in all sixteen pixels; the 0F of plane 1 adds bit 1 to pixels 4 to 7,
  // making them 3.
  const Bytes expected = {1, 1, 1, 1, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(Decode(file), expected);
}

// Each line is two bytes, coded C1 FF 00: the cut takes the last row and a
// byte of the row before, whose first eight pixels were decoded already.
TEST(PcxPlanar, CutDataLeavesTheRestZero) {
  Bytes file = MakePlanar(8, 3, 1, 1, Bytes(24, 1));
  file.erase(file.end() - 4, file.end());
  // Of nine code bytes five stay, C1 FF 00 C1 FF, enough for two rows of eight ones.
  Bytes expected(16, 1);
  expected.resize(24, 0);
  EXPECT_EQ(Decode(file), expected);
}

TEST(PcxPlanar, RefusalsNameTheLayout) {
  struct Case {
    const char* name;
    std::uint8_t encoding;
    std::uint8_t bits;
    std::uint8_t planes;
    std::string reason;
  };
  for (const Case& c :
       {Case{"Unencoded", 0, 8, 1, "PCX without run-length encoding (encoding 0) is not supported"},
        Case{"TwoBits", 1, 2, 1, "PCX: 2 bits per pixel is not supported"},
        Case{"EightBitsTwoPlanes", 1, 8, 2, "PCX: 8 bits per pixel in 2 planes is not supported"},
        Case{"FourBitsFourPlanes", 1, 4, 4, "PCX: 4 bits per pixel in 4 planes is not supported"},
        Case{"EightBitsOnePlane", 1, 8, 1, ""}, Case{"EightBitsFourPlanes", 1, 8, 4, ""}}) {
    SCOPED_TRACE(c.name);
    Bytes file = MakePcxHeader(4, 4, c.planes, 4);
    file[2] = c.encoding;
    file[3] = c.bits;
    EXPECT_EQ(PcxLayoutRefusal(HeaderOf(file)), c.reason);
  }
}

TEST(PcxPlanar, HugeHeaderOfATinyFileIsRefused) {
  Bytes file = MakePcxHeader(65536, 65536, 1, 8192);
  file[3] = 1;
  file.insert(file.end(), {0xC1, 0xFF});
  // The picture would take 4 GiB at one byte per pixel, while two code bytes follow the header.
  EXPECT_TRUE(Decode(file).empty());
}

}  // namespace
