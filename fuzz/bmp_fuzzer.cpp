// BMP reading on its own: the headers, both palettes and both row readers,
// checked against a plain reference reading of the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/bmp/bmp.h"
#include "formats/buffer.h"
#include "formats/bytes.h"
#include "formats/source_reader.h"
#include "fuzz/fuzz_util.h"

namespace {

// Bytes past the input count as 0, the value the readers are expected to give there when the input
// is cut short.
std::uint8_t At(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  return offset < size ? data[offset] : 0;
}

// The picture the row readers must give, rows from `start` on.
std::vector<std::uint8_t> ReferenceRows(const std::uint8_t* data, std::size_t size,
                                        std::uint64_t start, std::int64_t width,
                                        std::int32_t height, int bytes_per_pixel) {
  const std::int64_t rows = BmpRows(height);
  const std::int64_t payload = width * bytes_per_pixel;
  // Rows are padded to a multiple of 4: 5 pixels of 3 bytes are 15 bytes, stored as 16.
  const std::int64_t stride = (payload + 3) / 4 * 4;
  const int channels = bytes_per_pixel == 1 ? 1 : 3;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width * rows * channels));
  for (std::int64_t y = 0; y < rows; ++y) {
    // A positive height means the bottom row is stored first: of 3 rows, output row 0 is file row
    // 2.
    const std::int64_t file_row = height > 0 ? rows - 1 - y : y;
    const std::uint64_t row_at = start + static_cast<std::uint64_t>(file_row * stride);
    for (std::int64_t x = 0; x < width; ++x) {
      const std::uint64_t at = row_at + static_cast<std::uint64_t>(x * bytes_per_pixel);
      std::uint8_t* o = &out[static_cast<std::size_t>((y * width + x) * channels)];
      if (channels == 1) {
        o[0] = At(data, size, at);
      } else {
        o[0] = At(data, size, at + 2);
        o[1] = At(data, size, at + 1);
        o[2] = At(data, size, at);
      }
    }
  }
  return out;
}

}  // namespace

namespace {

// The calls run in file order, since each reads from where the last left the position: file
// header, header kind, header, palette, pixels. Expected values are worked out from data directly,
// without the reader.
int CheckReader(const std::uint8_t* data, std::size_t size, bool window) {
  SourceReader reader = InputReader(data, size, window);
  BmpFileHeader file_header;
  ReadBmpFileHeader(file_header, reader);
  for (std::size_t i = 0; i < kBmpFileHeaderBytes; ++i)
    FUZZ_CHECK(file_header.bytes[i] == At(data, size, i));
  FUZZ_CHECK(IsBmp(file_header) ==
             ((At(data, size, 0) == 'B' && At(data, size, 1) == 'M') ? kPass : kFail));
  if (size < kBmpFileHeaderBytes) return 0;

  const int kind = BmpHeaderKind(reader);
  // BmpHeaderKind must leave the position as it was, because the header readers below start at the
  // size field again.
  FUZZ_CHECK(SourceTell(reader) == static_cast<std::uint64_t>(kBmpFileHeaderBytes));
  const std::uint32_t header_size = size >= 18 ? LoadLe32(data + 14) : 0;
  FUZZ_CHECK(kind == (size < 18                            ? kBmpOtherHeader
                      : header_size == kBmpCoreHeaderBytes ? kBmpCoreHeader
                      : header_size == kBmpInfoHeaderBytes ? kBmpInfoHeader
                                                           : kBmpOtherHeader));
  if (kind == kBmpOtherHeader) return 0;

  std::int64_t width = 0;
  std::int32_t height = 0;
  int bits = 0;
  std::uint64_t after = 0;
  Palette palette;
  // A filler other than 0, so an entry the palette reader fails to clear differs from
  // expected_palette, which starts at 0.
  palette.fill(0x5A);
  Palette expected_palette{};
  const std::uint32_t off_bits = LoadLe32(&file_header.bytes[kBfOffBits]);
  if (kind == kBmpCoreHeader) {
    BmpCoreHeader core;
    ReadBmpCoreHeader(core, reader);
    for (std::size_t i = 0; i < kBmpCoreHeaderBytes; ++i)
      FUZZ_CHECK(core.bytes[i] == At(data, size, 14 + i));
    width = LoadLe16(&core.bytes[kBcWidth]);
    height = LoadLe16(&core.bytes[kBcHeight]);
    bits = LoadLe16(&core.bytes[kBcBitCount]);
    after = 26;
    if (bits == 8) {
      ReadBmpCorePalette(palette, file_header, reader);
      std::uint64_t entries = 256;
      // The gap before the pixels limits the palette: off_bits 74 leaves (74 - 26) / 3 = 16
      // entries. An offset below 26, or at or past the end, sets no limit and 256 are expected.
      if (off_bits >= 26 && off_bits < size && (off_bits - 26) / 3 < entries)
        entries = (off_bits - 26) / 3;
      for (std::uint64_t i = 0; i < entries; ++i) {
        expected_palette[3 * i] = At(data, size, 26 + 3 * i + 2);
        expected_palette[3 * i + 1] = At(data, size, 26 + 3 * i + 1);
        expected_palette[3 * i + 2] = At(data, size, 26 + 3 * i);
      }
      after += 3 * entries;
    }
  } else {
    BmpInfoHeader info;
    ReadBmpInfoHeader(info, reader);
    for (std::size_t i = 0; i < kBmpInfoHeaderBytes; ++i)
      FUZZ_CHECK(info.bytes[i] == At(data, size, 14 + i));
    width = static_cast<std::int32_t>(LoadLe32(&info.bytes[kBiWidth]));
    height = static_cast<std::int32_t>(LoadLe32(&info.bytes[kBiHeight]));
    bits = LoadLe16(&info.bytes[kBiBitCount]);
    after = 54;
    if (bits == 8) {
      ReadBmpInfoPalette(palette, info, reader);
      std::uint64_t entries = LoadLe32(&info.bytes[kBiClrUsed]);
      // Here the count comes from the header, and 0 or more than 256 means all 256. Entries take 4
      // bytes, of which the last is skipped.
      if (entries == 0 || entries > 256) entries = 256;
      for (std::uint64_t i = 0; i < entries; ++i) {
        expected_palette[3 * i] = At(data, size, 54 + 4 * i + 2);
        expected_palette[3 * i + 1] = At(data, size, 54 + 4 * i + 1);
        expected_palette[3 * i + 2] = At(data, size, 54 + 4 * i);
      }
      after += 4 * entries;
    }
  }
  if (bits == 8) FUZZ_CHECK(palette == expected_palette);
  if (after > size) after = size;

  SeekBmpPixelData(file_header, reader);
  // An offset into the headers or palette, or outside the input, is ignored: with 256 info palette
  // entries, after is 54 + 1024 = 1078 in a long enough input, so off_bits 54 still starts at
  // 1078.
  const std::uint64_t start = (off_bits >= after && off_bits < size) ? off_bits : after;
  FUZZ_CHECK(SourceTell(reader) == static_cast<std::uint64_t>(start));

  // Depths other than 8 and 32 are tried as 24 bits, so odd headers still reach the row readers.
  const int bytes_per_pixel = bits == 8 ? 1 : bits == 32 ? 4 : 3;
  const int channels = bits == 8 ? 1 : 3;
  std::uint64_t bytes = 0;
  const bool sized = PictureBytes(width, BmpRows(height), channels, &bytes);
  // Pictures past 256 KiB that the budget admits read like small ones, only
  // slower (a row at a time, with a seek per row); the refusals above the
  // budget are still tried.
  if (sized && bytes > (std::uint64_t{1} << 18) &&
      WithinDecodeBudget(bytes, size - start, kBmpExpansion)) {
    return 0;
  }
  PixelBuffer pixels =
      bits == 8
          ? ReadBmpIndexedRows(static_cast<std::int32_t>(width), height, reader)
          : ReadBmpRgbRows(static_cast<std::int32_t>(width), height, bits == 32 ? 1 : 0, reader);
  if (pixels.empty()) {
    // A picture of at most 1 MiB must not be refused, and a refusal must leave the position where
    // the pixels start.
    FUZZ_CHECK(!(sized && bytes <= (std::uint64_t{1} << 20)));
    FUZZ_CHECK(SourceTell(reader) == static_cast<std::uint64_t>(start));
  } else {
    FUZZ_CHECK(sized && pixels.size() == bytes);
    FUZZ_CHECK(WithinDecodeBudget(bytes, size - start, kBmpExpansion));
    FUZZ_CHECK(pixels == ReferenceRows(data, size, start, width, height, bytes_per_pixel));
  }

  // The calls above pass 0 or 1 as the third argument; 2 must give an empty buffer.
  FUZZ_CHECK(ReadBmpRgbRows(1, 1, 2, reader).empty());
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Both ways of reading are held to the same reference, so they must also agree with each other.
  CheckReader(data, size, false);
  return CheckReader(data, size, true);
}
