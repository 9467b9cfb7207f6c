// The endian helpers every record is read and written with, byte for byte.
#include "formats/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

// Checks the little-endian and big-endian loads and stores against hand-written byte patterns,
// some above 0x7F so that sign extension would show.
TEST(Bytes, LoadsTakeTheirBytesInTheirOrder) {
  const std::uint8_t b[] = {0x01, 0x82, 0x03, 0xF4};
  EXPECT_EQ(LoadLe16(b), 0x8201u);
  EXPECT_EQ(LoadLe32(b), 0xF4038201u);
  EXPECT_EQ(LoadBe32(b), 0x018203F4u);
}

TEST(Bytes, StoresWriteExactlyTheirBytes) {
  std::array<std::uint8_t, 6> b{};
  // The 0xAA fill surrounds each store at offset 1, so a byte written outside its two or four
  // breaks the comparison.
  b.fill(0xAA);
  StoreLe16(&b[1], 0xBEEF);
  EXPECT_EQ(b, (std::array<std::uint8_t, 6>{0xAA, 0xEF, 0xBE, 0xAA, 0xAA, 0xAA}));
  b.fill(0xAA);
  StoreLe32(&b[1], 0x01020304);
  EXPECT_EQ(b, (std::array<std::uint8_t, 6>{0xAA, 0x04, 0x03, 0x02, 0x01, 0xAA}));
  b.fill(0xAA);
  StoreBe32(&b[1], 0x01020304);
  EXPECT_EQ(b, (std::array<std::uint8_t, 6>{0xAA, 0x01, 0x02, 0x03, 0x04, 0xAA}));
  EXPECT_EQ(LoadBe32(&b[1]), 0x01020304u);
}

}  // namespace
