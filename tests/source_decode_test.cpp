// The in-memory decoding of truecolour BMP sources against the stream reader:
// the RGB picture made in the file's own buffer and the rows matched while
// read must equal ReadBmpRgbRows's picture and its match, also for cut files.
#include "convert/source_decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "convert/palette.h"
#include "formats/bmp/bmp.h"
#include "formats/bytes.h"
#include "formats/stream.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace {

// The stream reader's picture of the file, as the conversion reads it.
PixelBuffer StreamRgb(const Bytes& file) {
  UniqueFile f = StreamFromBytes(file);
  BITMAPFILEHEADER fh;
  ReadBmpFileHeader(fh, f.get());
  BITMAPINFOHEADER ih;
  ReadBmpInfoHeader(ih, f.get());
  SeekBmpPixelData(fh, f.get());
  const auto width = static_cast<std::int32_t>(LoadLe32(&ih.bytes[kBiWidth]));
  const auto height = static_cast<std::int32_t>(LoadLe32(&ih.bytes[kBiHeight]));
  return ReadBmpRgbRows(width, height, LoadLe16(&ih.bytes[kBiBitCount]) == 32 ? 1 : 0, f.get());
}

TEST(SourceDecode, TruecolourBmpInPlaceAndMatchedAgreeWithTheStreamReader) {
  const Palette palette = DistinctPalette();
  struct Case {
    int width;
    int height;
    int bits;
    bool top_down;
  };
  for (const Case& c : {Case{5, 4, 24, false}, Case{5, 4, 24, true}, Case{7, 3, 32, false},
                        Case{1, 6, 24, false}, Case{6, 5, 32, true}}) {
    BmpLayout layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.bits = c.bits;
    layout.top_down = c.top_down;
    for (int i = 0; i < c.width * c.height; ++i) {
      // Palette colours, every third one off by one in blue.
      const int e = (i * 29) % 256;
      layout.pixels.push_back(palette[3 * e]);
      layout.pixels.push_back(palette[3 * e + 1]);
      layout.pixels.push_back(static_cast<std::uint8_t>(palette[3 * e + 2] + (i % 3 == 0)));
    }
    const Bytes whole = MakeBmp(layout);
    // Whole, cut inside a pixel, inside a row, right after the headers, and
    // with the pixel data moved on by a gap.
    std::vector<Bytes> files = {whole, Bytes(whole.begin(), whole.end() - 2),
                                Bytes(whole.begin(), whole.end() - 9),
                                Bytes(whole.begin(), whole.begin() + 54)};
    Bytes gap = whole;
    gap.insert(gap.begin() + 54, 7, 0xEE);
    PutLe32(gap, 10, 54 + 7);
    files.push_back(gap);
    for (std::size_t k = 0; k < files.size(); ++k) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                   std::to_string(c.bits) + (c.top_down ? " top-down" : "") + " file " +
                   std::to_string(k));
      const PixelBuffer expected = StreamRgb(files[k]);
      ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.width * c.height * 3));

      PixelBuffer in_place = files[k];
      SourceHeaders h;
      DecodedSource rgb;
      DecodeSourceBytes(in_place, nullptr, &h, &rgb);
      EXPECT_FALSE(rgb.matched);
      EXPECT_EQ(rgb.pixels, expected);

      PixelBuffer copy = files[k];
      DecodedSource matched;
      DecodeSourceBytes(copy, &palette, &h, &matched);
      ASSERT_TRUE(matched.matched);
      PixelBuffer want(static_cast<std::size_t>(c.width * c.height));
      RemapRgb(expected.data(), want.data(), palette, static_cast<std::uint16_t>(c.width),
               static_cast<std::uint16_t>(c.height));
      EXPECT_EQ(matched.pixels, want);
    }
  }
}

}  // namespace
