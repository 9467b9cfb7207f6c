// The libdeflate PNG decoder against libpng: whenever the first takes a file,
// libpng must decode it to the same pixels. The in-memory libpng entry must
// agree with the stream one on every input. The rows the libdeflate decoder
// hands over while decoding must be its picture, in order, and so must the
// stored rows it hands over of 8-bit RGB and RGBA. The decoder's row
// filters must agree with their plain loops on the input's bytes taken as two
// rows.
//
// The input's last byte chooses whether the chunk CRCs are recomputed (most
// inputs, so mutations reach the chunk and image data) or left as they are.
#include <cstdint>
#include <vector>

#include "formats/bytes.h"
#include "formats/diagnostics.h"
#include "formats/png/png_fast.h"
#include "formats/png/png_reader.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetDiagnosticStream(nullptr);
  return 0;
}

namespace {

struct HandedRows {
  std::size_t next_row = 0;
  PixelBuffer pixels;
  std::size_t row_bytes = 0;
};

void TakeRows(void* context, std::size_t first_row, std::size_t rows, const std::uint8_t* pixels) {
  auto* handed = static_cast<HandedRows*>(context);
  FUZZ_CHECK(first_row == handed->next_row);
  handed->next_row = first_row + rows;
  handed->pixels.insert(handed->pixels.end(), pixels, pixels + rows * handed->row_bytes);
}

struct StoredRows {
  std::size_t next_row = 0;
  std::size_t width = 0;
  PixelBuffer rgb;
};

void TakeStoredRows(void* context, std::size_t first_row, std::size_t rows, const std::uint8_t* top,
                    std::size_t stride, std::size_t step) {
  auto* handed = static_cast<StoredRows*>(context);
  FUZZ_CHECK(first_row == handed->next_row);
  FUZZ_CHECK(step == 3 || step == 4);
  handed->next_row = first_row + rows;
  for (std::size_t y = 0; y < rows; ++y) {
    for (std::size_t x = 0; x < handed->width; ++x) {
      const std::uint8_t* p = top + y * stride + x * step;
      handed->rgb.insert(handed->rgb.end(), p, p + 3);
    }
  }
}

// Both halves of the input as a row above and a row, for each filter and each
// pixel size the vector loops take (and one they leave to the plain ones).
void CheckRowFilters(const std::uint8_t* input, std::size_t size) {
  for (const std::size_t bpp : {std::size_t{3}, std::size_t{4}, std::size_t{6}}) {
    const std::size_t count = size / 2 / bpp * bpp;
    if (count == 0) continue;
    const std::uint8_t* prior = input;
    for (std::uint8_t filter = 0; filter <= 5; ++filter) {
      for (const bool first : {false, true}) {
        std::vector<std::uint8_t> vector(input + count, input + 2 * count);
        std::vector<std::uint8_t> plain = vector;
        const bool a = UnfilterPngRow(filter, vector.data(), first ? nullptr : prior, count, bpp);
        const bool b =
            UnfilterPngRowPlain(filter, plain.data(), first ? nullptr : prior, count, bpp);
        FUZZ_CHECK(a == b);
        FUZZ_CHECK(vector == plain);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  const bool keep_crcs = size > 0 && (input[size - 1] & 0x0F) == 0x0F;
  const std::vector<std::uint8_t> fixed =
      keep_crcs ? std::vector<std::uint8_t>(input, input + size) : WithPngCrcs(input, size);
  const std::uint8_t* data = fixed.data();

  // libpng through a window of the file, and on the whole file in memory.
  SourceReader window = InputReader(data, size, true);
  const PixelBuffer reference = DecodePng(window);
  SourceReader whole;
  ReaderOverBytes(data, size, &whole);
  FUZZ_CHECK(DecodePng(whole) == reference);

  PixelBuffer fast;
  if (DecodePngFast(data, size, &fast) == kPngFastDecoded) {
    FUZZ_CHECK(!reference.empty());
    FUZZ_CHECK(fast == reference);
    // In strips of a number of rows the input picks (IHDR's data is at 16).
    const std::size_t width = LoadBe32(data + 16);
    HandedRows handed;
    handed.row_bytes = fast.size() / LoadBe32(data + 20);
    PixelBuffer again;
    FUZZ_CHECK(DecodePngFastRows(data, size, 1 + input[size / 2] % 64 * width, TakeRows, &handed,
                                 &again) == kPngFastDecoded);
    FUZZ_CHECK(again == fast);
    FUZZ_CHECK(handed.pixels == fast);
    // The stored rows, of plain 8-bit RGB and RGBA alone, hold its colours.
    StoredRows stored;
    stored.width = width;
    const bool stored_kind = data[24] == 8 && (data[25] == 2 || data[25] == 6) && data[28] == 0;
    const int taken = DecodePngFastStoredRows(data, size, 1 + input[size / 3] % 64 * width,
                                              TakeStoredRows, &stored);
    FUZZ_CHECK(taken == (stored_kind ? kPngFastDecoded : kPngFastDeclined));
    FUZZ_CHECK(stored_kind ? stored.rgb == fast : stored.next_row == 0);
  } else {
    FUZZ_CHECK(fast.empty());
  }
  FUZZ_CHECK(DecodePngSource(whole) == reference);
  CheckRowFilters(input, size);
  return 0;
}
