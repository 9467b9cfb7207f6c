/*
 * Checks CropToContent, which trims a picture of one byte per pixel to the smallest box around its
 * non-zero pixels. A table of pictures runs through one parameterized test, which compares size,
 * pixels and ownership of the returned buffer. A separate test passes sizes that hold no pixel and
 * expects a null return. A picture of only zeros is not refused: it becomes a single zero pixel.
 */
#include "convert/crop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "testing/test_util.h"

namespace {

struct CropCase {
  const char* name;
  int width;
  int height;
  Bytes pixels;
  int expected_width;
  int expected_height;
  Bytes expected;
};

class CropTest : public testing::TestWithParam<CropCase> {};

TEST_P(CropTest, KeepsTheSmallestBoxHoldingEveryNonZeroPixel) {
  const CropCase& c = GetParam();
  // The call gets a bare pointer and no length, so a table row with too few pixels must stop here.
  ASSERT_EQ(c.pixels.size(), static_cast<std::size_t>(c.width * c.height));
  const Bytes input = c.pixels;
  CropResult result;
  // No crop can give a negative size, so a field the call forgets to set fails below.
  result.width = -7;
  result.height = -7;
  std::uint8_t* cropped = CropToContent(c.width, c.height, input.data(), result);
  ASSERT_NE(cropped, nullptr);
  EXPECT_EQ(cropped, result.pixels.data());
  // Holds even when nothing is trimmed: the result has its own copy.
  EXPECT_NE(cropped, input.data());
  // InnerBoxKeepsItsZeros has 5 at column 1, row 1 and 9 at column 3, row 2; columns 1 to 3 and
  // rows 1 to 2 give 3x2.
  EXPECT_EQ(result.width, c.expected_width);
  EXPECT_EQ(result.height, c.expected_height);
  EXPECT_EQ(result.pixels, c.expected);
  EXPECT_EQ(input, c.pixels);
}

// Each picture laid out row by row.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, CropTest,
    testing::Values(
        CropCase{"AllZeroGivesOnePixelOfIndexZero", 3, 2, Bytes(6, 0), 1, 1, {0}},
        CropCase{"SinglePixel", 4, 3,
                 {0, 0, 0, 0,
                  0, 0, 7, 0,
                  0, 0, 0, 0},
                 1, 1, {7}},
        CropCase{"OppositeCornersKeepFullSize", 4, 3,
                 {1, 0, 0, 0,
                  0, 0, 0, 0,
                  0, 0, 0, 2},
                 4, 3,
                 {1, 0, 0, 0,
                  0, 0, 0, 0,
                  0, 0, 0, 2}},
        CropCase{"ContentOnAllEdgesIsAnEqualCopy", 3, 3,
                 {0, 4, 0,
                  5, 0, 6,
                  0, 8, 0},
                 3, 3,
                 {0, 4, 0,
                  5, 0, 6,
                  0, 8, 0}},
        CropCase{"InnerBoxKeepsItsZeros", 5, 4,
                 {0, 0, 0, 0, 0,
                  0, 5, 0, 0, 0,
                  0, 0, 0, 9, 0,
                  0, 0, 0, 0, 0},
                 3, 2,
                 {5, 0, 0,
                  0, 0, 9}},
        CropCase{"TopRightAndBottomLeftSpanTheBox", 6, 4,
                 {0, 0, 0, 0, 3, 0,
                  0, 0, 0, 0, 0, 0,
                  0, 0, 0, 0, 0, 0,
                  2, 0, 0, 0, 0, 0},
                 5, 4,
                 {0, 0, 0, 0, 3,
                  0, 0, 0, 0, 0,
                  0, 0, 0, 0, 0,
                  2, 0, 0, 0, 0}},
        CropCase{"OnePixelPicture", 1, 1, {9}, 1, 1, {9}},
        CropCase{"SingleRowTrimsBothEnds", 6, 1, {0, 1, 0, 0, 2, 0}, 4, 1, {1, 0, 0, 2}}),
    [](const testing::TestParamInfo<CropCase>& row) { return row.param.name; });
// clang-format on

// A picture without a pixel is refused, and the result keeps what it held.
TEST(CropRefusalTest, EmptyPictureLeavesResultUntouched) {
  // Real pixels, so the refusal has to come from the size and not from a missing buffer.
  const Bytes pixels = {1, 2, 3, 4};
  for (const auto& [width, height] : {std::pair<int, int>{0, 4}, {4, 0}, {-1, 4}}) {
    CropResult result;
    result.width = 11;
    result.height = 12;
    result.pixels = {5};
    EXPECT_EQ(CropToContent(width, height, pixels.data(), result), nullptr);
    EXPECT_EQ(result.width, 11);
    EXPECT_EQ(result.height, 12);
    EXPECT_EQ(result.pixels, Bytes{5});
  }
}

}  // namespace
