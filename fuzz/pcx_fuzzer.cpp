// PCX reading on its own: the header, both decoders and the palette trailer,
// each checked against a plain reference decoding of the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/buffer.h"
#include "formats/bytes.h"
#include "formats/pcx/pcx.h"
#include "formats/source_reader.h"
#include "fuzz/fuzz_util.h"

namespace {

// Decodes one scan line from data[*pos..size); stores positions below
// min(width, bytesPerLine) at out[x * step]. False once the input has ended.
bool ReferenceScanLine(const std::uint8_t* data, std::size_t size, std::size_t* pos,
                       std::int64_t width, std::int64_t bytes_per_line, std::uint8_t* out,
                       std::size_t step) {
  const std::int64_t stored = width < bytes_per_line ? width : bytes_per_line;
  std::int64_t x = 0;
  while (x < bytes_per_line) {
    if (*pos >= size) return false;
    const std::uint8_t code = data[(*pos)++];
    if (code < 0xC0) {
      if (x < stored && out != nullptr) out[x * static_cast<std::int64_t>(step)] = code;
      ++x;
    } else if (code > 0xC0) {
      if (*pos >= size) return false;
      const std::uint8_t value = data[(*pos)++];
      const std::int64_t n = code & 0x3F;
      for (std::int64_t i = x; i < x + n && i < stored; ++i) {
        if (out != nullptr) out[i * static_cast<std::int64_t>(step)] = value;
      }
      x += n;
    }
  }
  return true;
}

// The rows DecodePcx8Rows hands over, gathered into a picture.
struct RowsTaken {
  std::vector<std::uint8_t> pixels;
  std::size_t width = 0;
  std::size_t rows = 0;
};

void TakeRow(void* context, std::size_t row, const std::uint8_t* line, const std::uint8_t* prior) {
  auto* taken = static_cast<RowsTaken*>(context);
  FUZZ_CHECK(row == taken->rows);
  FUZZ_CHECK((prior == nullptr) == (row == 0));
  // The row above is the one handed over before.
  if (prior != nullptr) {
    FUZZ_CHECK(std::memcmp(prior, &taken->pixels[(row - 1) * taken->width], taken->width) == 0);
  }
  std::memcpy(&taken->pixels[row * taken->width], line, taken->width);
  ++taken->rows;
}

}  // namespace

namespace {

int CheckReader(const std::uint8_t* data, std::size_t size, bool window) {
  SourceReader reader = InputReader(data, size, window);
  PcxHeader header;
  const int whole = ReadPcxHeader(header, reader);
  FUZZ_CHECK(whole == (size >= kPcxHeaderBytes ? 1 : 0));
  const std::size_t head = size < kPcxHeaderBytes ? size : kPcxHeaderBytes;
  FUZZ_CHECK(head == 0 || std::memcmp(header.bytes.data(), data, head) == 0);
  for (std::size_t i = head; i < kPcxHeaderBytes; ++i) FUZZ_CHECK(header.bytes[i] == 0);
  FUZZ_CHECK(IsPcxRle(header) == ((header.bytes[0] == 10 && header.bytes[2] == 1) ? kPass : kFail));

  const std::int32_t width = PcxWidth(header);
  const std::int32_t height = PcxHeight(header);
  FUZZ_CHECK(width == LoadLe16(&header.bytes[kPcxXMax]) - LoadLe16(&header.bytes[kPcxXMin]) + 1);
  FUZZ_CHECK(height == LoadLe16(&header.bytes[kPcxYMax]) - LoadLe16(&header.bytes[kPcxYMin]) + 1);
  if (whole != 1) return 0;

  const std::int64_t bytes_per_line = LoadLe16(&header.bytes[kPcxBytesPerLine]);
  const std::uint64_t remaining = size - kPcxHeaderBytes;
  std::uint64_t picture = 0;
  const bool sized = PictureBytes(width, height, 1, &picture);
  // Anything up to a MiB fits the slack of every budget, so it must decode.
  const bool small = sized && picture <= (std::uint64_t{1} << 20);

  // Pictures past a MiB that the budget admits decode like small ones, only
  // slower; the refusals above the budget are still tried.
  std::uint64_t rgb_total = 0;
  if (PictureBytes(width, height, 3, &rgb_total) && rgb_total > (std::uint64_t{1} << 20) &&
      WithinDecodeBudget(rgb_total, remaining, kPcxExpansion)) {
    return 0;
  }

  PixelBuffer indices = DecodePcx8(header, reader);
  if (indices.empty()) {
    FUZZ_CHECK(!small);
    FUZZ_CHECK(SourceTell(reader) == static_cast<std::uint64_t>(kPcxHeaderBytes));
  } else {
    FUZZ_CHECK(sized && indices.size() == picture);
    FUZZ_CHECK(WithinDecodeBudget(picture, remaining, kPcxExpansion));
    std::vector<std::uint8_t> expected(picture, 0);
    std::size_t pos = kPcxHeaderBytes;
    std::int64_t lines = 0;  // scan lines decoded whole
    for (; lines < height; ++lines) {
      if (!ReferenceScanLine(data, size, &pos, width, bytes_per_line, &expected[lines * width], 1))
        break;
    }
    FUZZ_CHECK(indices == expected);
    FUZZ_CHECK(SourceTell(reader) == static_cast<std::uint64_t>(pos));

    // Row by row: every whole line, the same bytes, the same end.
    SourceSeek(reader, kPcxHeaderBytes);
    RowsTaken taken;
    taken.width = static_cast<std::size_t>(width);
    taken.pixels.assign(picture, 0);
    const int rows_result = DecodePcx8Rows(header, reader, TakeRow, &taken);
    FUZZ_CHECK((rows_result == kPass) == (lines == height));
    FUZZ_CHECK(taken.rows == static_cast<std::size_t>(lines));
    FUZZ_CHECK(std::memcmp(taken.pixels.data(), expected.data(), taken.rows * taken.width) == 0);
    FUZZ_CHECK(SourceTell(reader) == static_cast<std::uint64_t>(pos));

    Palette palette;
    palette.fill(0x5A);
    const int found = ReadPcxPalette(palette, reader);
    if (pos < size && data[pos] == kPcxPaletteMarker) {
      FUZZ_CHECK(found == kPass);
      const std::size_t have = size - pos - 1 < kPaletteBytes ? size - pos - 1 : kPaletteBytes;
      FUZZ_CHECK(have == 0 || std::memcmp(palette.data(), data + pos + 1, have) == 0);
      for (std::size_t i = have; i < kPaletteBytes; ++i) FUZZ_CHECK(palette[i] == 0x5A);
    } else {
      FUZZ_CHECK(found == kFail);
      for (std::uint8_t b : palette) FUZZ_CHECK(b == 0x5A);
    }
  }

  SourceSeek(reader, kPcxHeaderBytes);
  std::uint64_t rgb_bytes = 0;
  const bool rgb_sized = PictureBytes(width, height, 3, &rgb_bytes);
  PixelBuffer rgb = DecodePcx24(header, reader);
  if (rgb.empty()) {
    FUZZ_CHECK(!(rgb_sized && rgb_bytes <= (std::uint64_t{1} << 20)));
    FUZZ_CHECK(SourceTell(reader) == static_cast<std::uint64_t>(kPcxHeaderBytes));
  } else {
    FUZZ_CHECK(rgb_sized && rgb.size() == rgb_bytes);
    FUZZ_CHECK(WithinDecodeBudget(rgb_bytes, remaining, kPcxExpansion));
    // Four planes carry a fourth scan line per row that is decoded and dropped.
    const int lines = header.bytes[kPcxPlanes] == 4 ? 4 : 3;
    std::vector<std::uint8_t> expected(rgb_bytes, 0);
    std::size_t pos = kPcxHeaderBytes;
    bool more = true;
    for (std::int64_t y = 0; y < height && more; ++y) {
      for (int p = 0; p < lines && more; ++p) {
        std::uint8_t* row = p < 3 ? &expected[3 * y * width + p] : nullptr;
        more = ReferenceScanLine(data, size, &pos, width, bytes_per_line, row, 3);
      }
    }
    FUZZ_CHECK(rgb == expected);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckReader(data, size, false);
  return CheckReader(data, size, true);
}
