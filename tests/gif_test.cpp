#include "formats/gif/gif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace {

// A table of `entries` colours, entry i = (i, 2i, 3i) + base.
Bytes Table(int entries, int base) {
  Bytes t;
  for (int i = 0; i < entries; ++i) {
    t.push_back(static_cast<std::uint8_t>(base + i));
    t.push_back(static_cast<std::uint8_t>(base + 2 * i));
    t.push_back(static_cast<std::uint8_t>(base + 3 * i));
  }
  return t;
}

Bytes Indices(int count, int modulo) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>((i * 7) % modulo));
  return out;
}

struct Decoded {
  int result = kFail;
  GifPicture picture;
  std::string reason;
};

// Decodes through a whole reader, and checks a window of a few bytes agrees.
Decoded Decode(const Bytes& file) {
  Decoded d;
  SourceReader whole = ReaderFromBytes(file);
  d.result = DecodeGif(whole, &d.picture, &d.reason);
  Decoded w;
  SourceReader window = ReaderFromBytes(file, ReaderPath::kWindow);
  w.result = DecodeGif(window, &w.picture, &w.reason);
  EXPECT_EQ(w.result, d.result);
  EXPECT_EQ(w.reason, d.reason);
  EXPECT_EQ(w.picture.pixels, d.picture.pixels);
  EXPECT_EQ(w.picture.images, d.picture.images);
  return d;
}

Bytes Entry(const GifPicture& p, int i) {
  return Bytes(p.palette.begin() + 3 * i, p.palette.begin() + 3 * i + 3);
}

GifImage Image(int width, int height, int modulo) {
  GifImage image;
  image.width = width;
  image.height = height;
  image.indices = Indices(width * height, modulo);
  return image;
}

TEST(Gif, FirstImageAtItsOwnSizeWithTheGlobalTable) {
  GifLayout layout;
  layout.global_table = Table(256, 0);
  layout.comment = true;
  layout.images = {Image(37, 11, 256)};
  // The second image is larger: the logical screen is its size, not the first's.
  layout.images.push_back(Image(50, 20, 256));
  const Decoded d = Decode(MakeGif(layout));
  ASSERT_EQ(d.result, kPass) << d.reason;
  EXPECT_EQ(d.picture.width, 37);
  EXPECT_EQ(d.picture.height, 11);
  EXPECT_EQ(d.picture.pixels, layout.images[0].indices);
  EXPECT_EQ(d.picture.images, 2);
  EXPECT_EQ(Entry(d.picture, 5), (Bytes{5, 10, 15}));
}

// A local table wins over the global one; entries past the table in use, and
// every entry when there is none, read black.
TEST(Gif, ColourTables) {
  struct Case {
    const char* name;
    Bytes global;
    Bytes local;
    Bytes entry1;
    Bytes entry5;
  };
  for (const Case& c :
       {Case{"GlobalOnly", Table(4, 100), {}, {101, 102, 103}, {0, 0, 0}},
        Case{"LocalWins", Table(256, 100), Table(8, 10), {11, 12, 13}, {15, 20, 25}},
        Case{"LocalOnly", {}, Table(2, 10), {11, 12, 13}, {0, 0, 0}},
        Case{"NoTable", {}, {}, {0, 0, 0}, {0, 0, 0}}}) {
    SCOPED_TRACE(c.name);
    GifLayout layout;
    layout.global_table = c.global;
    GifImage image = Image(3, 2, 8);
    image.table = c.local;
    image.indices = {1, 5, 7, 0, 1, 5};  // 5 and 7 may lie past the table
    image.code_size = 3;
    layout.images = {image};
    const Decoded d = Decode(MakeGif(layout));
    ASSERT_EQ(d.result, kPass) << d.reason;
    EXPECT_EQ(d.picture.pixels, image.indices);
    EXPECT_EQ(Entry(d.picture, 1), c.entry1);
    EXPECT_EQ(Entry(d.picture, 5), c.entry5);
  }
}

// Interlaced rows are stored 0, 8, ..., then 4, 12, ..., then 2, 6, ..., then
// the odd rows; the picture comes back in its own order.
TEST(Gif, InterlacedRowsComeBackInOrder) {
  for (int height : {1, 2, 5, 9, 17}) {
    SCOPED_TRACE(height);
    const int width = 3;
    Bytes picture;
    for (int y = 0; y < height; ++y)
      picture.insert(picture.end(), width, static_cast<std::uint8_t>(y));
    std::vector<int> order;
    for (int y = 0; y < height; y += 8) order.push_back(y);
    for (int y = 4; y < height; y += 8) order.push_back(y);
    for (int y = 2; y < height; y += 4) order.push_back(y);
    for (int y = 1; y < height; y += 2) order.push_back(y);
    GifImage image;
    image.width = width;
    image.height = height;
    image.interlaced = true;
    for (int y : order)
      image.indices.insert(image.indices.end(), width, static_cast<std::uint8_t>(y));
    GifLayout layout;
    layout.global_table = Table(256, 0);
    layout.images = {image};
    const Decoded d = Decode(MakeGif(layout));
    ASSERT_EQ(d.result, kPass) << d.reason;
    EXPECT_EQ(d.picture.pixels, picture);
  }
}

// A file cut inside the image data converts; what it does not reach is 0.
TEST(Gif, CutImageDataLeavesTheRestZero) {
  GifLayout layout;
  layout.global_table = Table(256, 0);
  GifImage image = Image(20, 20, 255);
  for (std::uint8_t& v : image.indices) ++v;  // no 0 in the picture
  layout.images = {image};
  const Bytes whole = MakeGif(layout);
  const Bytes cut(whole.begin(), whole.end() - 200);
  const Decoded d = Decode(cut);
  ASSERT_EQ(d.result, kPass) << d.reason;
  ASSERT_EQ(d.picture.pixels.size(), 400u);
  EXPECT_EQ(d.picture.images, 1);
  const auto first_zero = std::find(d.picture.pixels.begin(), d.picture.pixels.end(), 0);
  ASSERT_NE(first_zero, d.picture.pixels.end());
  const auto reached = static_cast<std::size_t>(first_zero - d.picture.pixels.begin());
  EXPECT_GT(reached, 100u);
  EXPECT_TRUE(std::equal(d.picture.pixels.begin(), first_zero, image.indices.begin()));
  EXPECT_TRUE(
      std::all_of(first_zero, d.picture.pixels.end(), [](std::uint8_t v) { return v == 0; }));
}

// Each refusal says what was found.
TEST(Gif, RefusalsNameTheirReason) {
  GifLayout big_code;
  big_code.global_table = Table(256, 0);
  big_code.images = {Image(4, 4, 256)};
  big_code.images[0].code_size = 9;

  GifLayout no_image;
  no_image.global_table = Table(2, 0);
  no_image.comment = true;

  struct Case {
    const char* name;
    Bytes file;
    std::string reason;
  };
  Bytes signature_only = {'G', 'I', 'F', '8', '9', 'a'};
  for (const Case& c :
       {Case{"CodeSizeNine", MakeGif(big_code), "GIF: LZW minimum code size 9 is above 8"},
        Case{"NoImage", MakeGif(no_image), "GIF: the file holds no image"},
        Case{"NotGif", Bytes{'G', 'I', 'F', '9', '9', 'a', 0, 0}, "GIF: no GIF signature"}}) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.file);
    EXPECT_EQ(d.result, kFail);
    EXPECT_TRUE(d.picture.pixels.empty());
    EXPECT_EQ(d.reason, c.reason);
  }
  // Cut before the screen descriptor ends: giflib's own words.
  const Decoded d = Decode(signature_only);
  EXPECT_EQ(d.result, kFail);
  EXPECT_EQ(d.reason.rfind("GIF: ", 0), 0u) << d.reason;
  EXPECT_GT(d.reason.size(), 6u);
}

// LZW codes a decoder must refuse: one past the next code to be defined.
TEST(Gif, CodePastTheTableIsRefusedWithGiflibsReason) {
  // Screen and image 2 x 1, a 4-entry global table, code size 2, codes
  // (3 bits each, least significant first): clear (4), then 7, which no
  // string has yet, then 5 (the end): 0x7C 0x01.
  const Bytes file = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x81, 0, 0,  // screen
                      0,   0,   0,   1,   2,   3,   2, 4, 6, 3, 6,    9,     // table
                      ',', 0,   0,   0,   0,   2,   0, 1, 0, 0, 2,    2, 0x7C, 0x01, 0, ';'};
  const Decoded d = Decode(file);
  EXPECT_EQ(d.result, kFail);
  EXPECT_EQ(d.reason.rfind("GIF: ", 0), 0u) << d.reason;
}

TEST(Gif, SignatureIsEitherVersion) {
  EXPECT_EQ(IsGif(reinterpret_cast<const std::uint8_t*>("GIF87a"), 6), kPass);
  EXPECT_EQ(IsGif(reinterpret_cast<const std::uint8_t*>("GIF89a"), 6), kPass);
  EXPECT_EQ(IsGif(reinterpret_cast<const std::uint8_t*>("GIF89"), 5), kFail);
  EXPECT_EQ(IsGif(reinterpret_cast<const std::uint8_t*>("GIF88a"), 6), kFail);
}

}  // namespace
