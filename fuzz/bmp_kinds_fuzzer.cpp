// Every BMP header and layout: the facts, then the palette and the pixels
// through a whole reader and through a window of a few bytes, which must agree.
#include <algorithm>
#include <cstdint>
#include <string>

#include "formats/bmp/bmp_kinds.h"
#include "formats/bytes.h"
#include "formats/source_reader.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BmpFacts facts;
  std::string reason;
  if (ReadBmpFacts(data, std::min<std::size_t>(size, 128), size, &facts, &reason) != kPass) {
    FUZZ_CHECK(!reason.empty());
    return 0;
  }
  // A pixel offset at or past the end is refused; rows after a palette that
  // ends the file are rows the file does not reach.
  FUZZ_CHECK(facts.today || LoadLe32(data + 10) < size);
  FUZZ_CHECK(facts.today || facts.pixels_at <= size);
  if (facts.width < 1 || facts.rows < 1 || facts.width > kMaxSide || facts.rows > kMaxSide) {
    return 0;
  }
  SourceReader whole;
  ReaderOverBytes(data, size, &whole);
  Palette palette{};
  ReadBmpPaletteOf(whole, facts, &palette);
  const PixelBuffer pixels = DecodeBmpLayout(whole, facts);
  if (!pixels.empty()) {
    const std::size_t channels = facts.bits <= 8 ? 1 : 3;
    FUZZ_CHECK(pixels.size() == static_cast<std::size_t>(facts.width * facts.rows) * channels);
  }

  SourceReader window;
  FUZZ_CHECK(OpenSourceReader(InputStream(data, size), &window, 0, 7) == kReaderOpened);
  Palette windowed_palette{};
  ReadBmpPaletteOf(window, facts, &windowed_palette);
  FUZZ_CHECK(windowed_palette == palette);
  FUZZ_CHECK(DecodeBmpLayout(window, facts) == pixels);
  return 0;
}
