// The libdeflate PNG decoder against libpng: whenever the first takes a file,
// libpng must decode it to the same pixels. The in-memory libpng entry must
// agree with the stream one on every input.
//
// The input's last byte chooses whether the chunk CRCs are recomputed (most
// inputs, so mutations reach the chunk and image data) or left as they are.
#include <cstdint>
#include <vector>

#include "formats/diagnostics.h"
#include "formats/png/png_fast.h"
#include "formats/png/png_reader.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetDiagnosticStream(nullptr);
  return 0;
}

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
  } else {
    FUZZ_CHECK(fast.empty());
  }
  FUZZ_CHECK(DecodePngSource(whole) == reference);
  return 0;
}
