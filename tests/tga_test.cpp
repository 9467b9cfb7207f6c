#include "formats/tga/tga.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace {

// A 4 x 3 picture of twelve colours, every channel a multiple of 255/31 (so
// 5-bit pixels hold it exactly), pixels 1 and 2 and 5 and 6 equal so the
// run-length encoder makes runs, one of them (3 to 4) across a row.
const std::vector<std::array<std::uint8_t, 3>> kColours = {
    {0, 0, 0},   {255, 0, 0},     {255, 0, 0},   {0, 255, 0},   {0, 255, 0},   {8, 16, 24},
    {8, 16, 24}, {255, 255, 255}, {90, 180, 41}, {41, 90, 180}, {131, 0, 255}, {16, 0, 8}};
constexpr int kWidth = 4;
constexpr int kHeight = 3;

int Decode(const Bytes& file, TgaPicture* picture, ReaderPath path = ReaderPath::kWhole) {
  SourceReader reader = ReaderFromBytes(file, path);
  return DecodeTga(reader, picture);
}

int Header(const Bytes& file) { return IsTgaHeader(file.data(), file.size(), file.size()); }

int Footer(const Bytes& file) {
  SourceReader reader = ReaderFromBytes(file);
  return HasTgaFooter(reader);
}

// The 5-bit value whose 8-bit form is v (v = floor(n * 255 / 31)).
unsigned FiveBits(std::uint8_t v) {
  for (unsigned n = 0; n < 32; ++n) {
    if (n * 255 / 31 == v) return n;
  }
  ADD_FAILURE() << "no 5-bit value for " << int{v};
  return 0;
}

// A colour as a stored pixel of `bits`.
Bytes Stored(const std::array<std::uint8_t, 3>& c, int bits) {
  if (bits <= 16) {
    const unsigned v = (FiveBits(c[0]) << 10) | (FiveBits(c[1]) << 5) | FiveBits(c[2]);
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  }
  Bytes p = {c[2], c[1], c[0]};
  if (bits == 32) p.push_back(0x40);
  return p;
}

struct KindCase {
  std::string name;
  int image_type;
  int pixel_bits;  // truecolour and grey
  int map_bits;    // colour-mapped
};
std::ostream& operator<<(std::ostream& os, const KindCase& c) { return os << c.name; }

class TgaKinds : public ::testing::TestWithParam<KindCase> {};

// The file stores the picture bottom row first (the default origin).
TEST_P(TgaKinds, DecodeToTheStoredPicture) {
  const KindCase& c = GetParam();
  TgaLayout layout;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.image_type = c.image_type;
  const int type = c.image_type > 8 ? c.image_type - 8 : c.image_type;
  Bytes expected;
  std::vector<int> file_order;
  for (int row = kHeight - 1; row >= 0; --row) {
    for (int x = 0; x < kWidth; ++x) file_order.push_back(row * kWidth + x);
  }
  if (type == 1) {
    layout.map_type = 1;
    layout.map_bits = c.map_bits;
    layout.pixel_bits = 8;
    for (const auto& colour : kColours) {
      const Bytes entry = Stored(colour, c.map_bits);
      layout.map.insert(layout.map.end(), entry.begin(), entry.end());
    }
    for (int i : file_order) layout.pixels.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0; i < kWidth * kHeight; ++i) expected.push_back(static_cast<std::uint8_t>(i));
  } else {
    layout.pixel_bits = c.pixel_bits;
    for (int i : file_order) {
      Bytes p = type == 3 ? Bytes{kColours[i][0]} : Stored(kColours[i], c.pixel_bits);
      if (type == 3 && c.pixel_bits == 16) p.push_back(0x80);
      layout.pixels.insert(layout.pixels.end(), p.begin(), p.end());
    }
    for (const auto& colour : kColours) {
      if (type == 3) {
        expected.insert(expected.end(), {colour[0], colour[0], colour[0]});
      } else {
        expected.insert(expected.end(), colour.begin(), colour.end());
      }
    }
  }
  const Bytes file = MakeTga(layout);
  ASSERT_EQ(Header(file), kPass);
  TgaPicture picture;
  ASSERT_EQ(Decode(file, &picture), kPass);
  // Through a window of a few bytes, every read crosses a refill.
  TgaPicture windowed;
  ASSERT_EQ(Decode(file, &windowed, ReaderPath::kWindow), kPass);
  EXPECT_EQ(windowed.pixels, picture.pixels);
  EXPECT_EQ(windowed.palette, picture.palette);
  EXPECT_EQ(picture.width, kWidth);
  EXPECT_EQ(picture.height, kHeight);
  EXPECT_EQ(picture.indexed, type == 1);
  EXPECT_EQ(picture.pixels, expected);
  if (type == 1) {
    for (std::size_t i = 0; i < kColours.size(); ++i) {
      EXPECT_EQ(picture.palette[3 * i], kColours[i][0]) << "entry " << i;
      EXPECT_EQ(picture.palette[3 * i + 2], kColours[i][2]) << "entry " << i;
    }
    EXPECT_EQ(picture.palette[3 * kColours.size() + 1], 0) << "past the map";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TgaKinds,
    ::testing::Values(KindCase{"Mapped24", 1, 8, 24}, KindCase{"Mapped15", 1, 8, 15},
                      KindCase{"Mapped16", 1, 8, 16}, KindCase{"Mapped32", 1, 8, 32},
                      KindCase{"MappedRle", 9, 8, 24}, KindCase{"Truecolour15", 2, 15, 0},
                      KindCase{"Truecolour16", 2, 16, 0}, KindCase{"Truecolour24", 2, 24, 0},
                      KindCase{"Truecolour32", 2, 32, 0}, KindCase{"Truecolour16Rle", 10, 16, 0},
                      KindCase{"Truecolour24Rle", 10, 24, 0},
                      KindCase{"Truecolour32Rle", 10, 32, 0}, KindCase{"Grey8", 3, 8, 0},
                      KindCase{"GreyAlpha16", 3, 16, 0}, KindCase{"Grey8Rle", 11, 8, 0},
                      KindCase{"GreyAlpha16Rle", 11, 16, 0}),
    [](const auto& row) { return row.param.name; });

// Five-bit channels: floor(v * 255 / 31); bit 15 of a 16-bit pixel is unused.
TEST(Tga, FiveBitChannelsScaleDown) {
  struct Case {
    const char* name;
    std::uint16_t stored;
    Bytes rgb;
  };
  for (const Case& c : {Case{"White", 0x7FFF, {255, 255, 255}}, Case{"Ones", 0x0421, {8, 8, 8}},
                        Case{"Red", 0x7C00, {255, 0, 0}}, Case{"Blue30", 0x001E, {0, 0, 246}},
                        Case{"TopBitUnused", 0x8000, {0, 0, 0}}}) {
    SCOPED_TRACE(c.name);
    TgaLayout layout;
    layout.width = 1;
    layout.height = 1;
    layout.pixel_bits = 16;
    layout.pixels = {static_cast<std::uint8_t>(c.stored), static_cast<std::uint8_t>(c.stored >> 8)};
    const Bytes file = MakeTga(layout);
    TgaPicture picture;
    ASSERT_EQ(Decode(file, &picture), kPass);
    EXPECT_EQ(picture.pixels, c.rgb);
  }
}

// A 3 x 2 grey picture stored in file order 1..6, placed by the origin bits.
TEST(Tga, OriginBitsPlaceTheRows) {
  struct Case {
    const char* name;
    std::uint8_t descriptor;
    Bytes picture;  // grey values, top row first
  };
  for (const Case& c :
       {Case{"BottomLeft", 0x00, {4, 5, 6, 1, 2, 3}}, Case{"TopLeft", 0x20, {1, 2, 3, 4, 5, 6}},
        Case{"BottomRight", 0x10, {6, 5, 4, 3, 2, 1}},
        Case{"TopRight", 0x30, {3, 2, 1, 6, 5, 4}}}) {
    SCOPED_TRACE(c.name);
    for (int type : {3, 11}) {
      TgaLayout layout;
      layout.width = 3;
      layout.height = 2;
      layout.image_type = type;
      layout.pixel_bits = 8;
      layout.descriptor = c.descriptor;
      layout.pixels = {1, 2, 3, 4, 5, 6};
      const Bytes file = MakeTga(layout);
      TgaPicture picture;
      ASSERT_EQ(Decode(file, &picture), kPass);
      Bytes grey;
      for (std::size_t i = 0; i < picture.pixels.size(); i += 3) grey.push_back(picture.pixels[i]);
      EXPECT_EQ(grey, c.picture) << "type " << type;
    }
  }
}

// A run packet covering more than a row continues on the next one; a packet
// longer than the picture stops at its end.
TEST(Tga, RunPacketsCrossRowsAndStopAtThePicturesEnd) {
  TgaLayout layout;
  layout.width = 2;
  layout.height = 2;
  layout.image_type = 11;
  layout.pixel_bits = 8;
  layout.descriptor = 0x20;
  Bytes file = MakeTga(layout);
  file.insert(file.end(), {0x82, 7, 0x7F, 9});  // 3 x grey 7, then 128 raw pixels: 9 and no more
  TgaPicture picture;
  ASSERT_EQ(Decode(file, &picture), kPass);
  EXPECT_EQ(picture.pixels, (Bytes{7, 7, 7, 7, 7, 7, 7, 7, 7, 9, 9, 9}));
}

// What a cut file does not reach is 0; a pixel cut in two is not reached.
TEST(Tga, CutFilesLeaveTheRestBlack) {
  for (int type : {2, 10}) {
    SCOPED_TRACE(type);
    TgaLayout layout;
    layout.width = 3;
    layout.height = 1;
    layout.image_type = type;
    layout.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Bytes file = MakeTga(layout);
    file.erase(file.end() - 4, file.end());
    TgaPicture picture;
    ASSERT_EQ(Decode(file, &picture), kPass);
    EXPECT_EQ(picture.pixels, (Bytes{3, 2, 1, 0, 0, 0, 0, 0, 0}));
  }
}

// Pixel v reads map entry v - first; values outside the map read black.
TEST(Tga, MapStartsAtItsFirstIndex) {
  TgaLayout layout;
  layout.width = 4;
  layout.height = 1;
  layout.image_type = 1;
  layout.pixel_bits = 8;
  layout.map_type = 1;
  layout.map_first = 10;
  layout.map = {1, 2, 3, 4, 5, 6};  // two entries, blue green red
  layout.pixels = {9, 10, 11, 12};
  const Bytes file = MakeTga(layout);
  TgaPicture picture;
  ASSERT_EQ(Decode(file, &picture), kPass);
  EXPECT_EQ(picture.pixels, layout.pixels);
  const auto entry = [&](int v) {
    return Bytes(picture.palette.begin() + 3 * v, picture.palette.begin() + 3 * v + 3);
  };
  EXPECT_EQ(entry(9), (Bytes{0, 0, 0}));
  EXPECT_EQ(entry(10), (Bytes{3, 2, 1}));
  EXPECT_EQ(entry(11), (Bytes{6, 5, 4}));
  EXPECT_EQ(entry(12), (Bytes{0, 0, 0}));
  EXPECT_EQ(entry(0), (Bytes{0, 0, 0}));
}

// The header is what tells a TGA from any other file: every field is held to
// the values the format defines.
TEST(Tga, HeaderMustHoldTogether) {
  TgaLayout base;
  base.width = 2;
  base.height = 2;
  base.image_type = 1;
  base.pixel_bits = 8;
  base.map_type = 1;
  base.map = {1, 2, 3};
  base.id = {'h', 'i'};
  base.pixels = {0, 0, 0, 0};
  const Bytes valid = MakeTga(base);
  ASSERT_EQ(Header(valid), kPass);
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  for (const Case& c :
       {Case{"MapType2", 1, 2}, Case{"NoMapForMappedType", 1, 0}, Case{"ImageType0", 2, 0},
        Case{"ImageType4", 2, 4}, Case{"ImageType32", 2, 32}, Case{"MappedDepth16", 16, 16},
        Case{"MapEntryBits8", 7, 8}, Case{"MapLengthZero", 5, 0}, Case{"WidthZero", 12, 0},
        Case{"HeightZero", 14, 0}, Case{"Interleaved", 17, 0x40}, Case{"IdPastTheEnd", 0, 200},
        Case{"MapPastTheEnd", 5, 90}}) {
    SCOPED_TRACE(c.name);
    Bytes file = valid;
    file[c.at] = c.value;
    EXPECT_EQ(Header(file), kFail);
    TgaPicture picture;
    EXPECT_EQ(Decode(file, &picture), kFail);
    EXPECT_TRUE(picture.pixels.empty());
  }
  for (const Case& c : {Case{"Truecolour8", 2, 2}, Case{"Grey24", 2, 3}}) {
    SCOPED_TRACE(c.name);
    TgaLayout layout = base;
    layout.map_type = 0;
    layout.image_type = c.value;
    layout.pixel_bits = c.name[0] == 'T' ? 8 : 24;
    const Bytes file = MakeTga(layout);
    EXPECT_EQ(Header(file), kFail);
  }
  EXPECT_EQ(IsTgaHeader(valid.data(), 17, valid.size()), kFail);
}

TEST(Tga, FooterIsFoundAtTheEnd) {
  TgaLayout layout;
  layout.width = 1;
  layout.height = 1;
  layout.pixels = {1, 2, 3};
  const Bytes plain = MakeTga(layout);
  layout.footer = true;
  const Bytes footed = MakeTga(layout);
  EXPECT_EQ(Footer(plain), kFail);
  EXPECT_EQ(Footer(footed), kPass);
  TgaPicture picture;
  ASSERT_EQ(Decode(footed, &picture), kPass);
  EXPECT_EQ(picture.pixels, (Bytes{3, 2, 1}));
}

// A header announcing far more pixels than a tiny file could encode is
// refused before anything is allocated for them.
TEST(Tga, HugePictureOfATinyFileIsRefused) {
  TgaLayout layout;
  layout.width = 65535;
  layout.height = 65535;
  layout.image_type = 10;
  layout.pixels = {1, 2, 3};
  const Bytes file = MakeTga(layout);
  TgaPicture picture;
  EXPECT_EQ(Decode(file, &picture), kFail);
  EXPECT_TRUE(picture.pixels.empty());
}

}  // namespace
