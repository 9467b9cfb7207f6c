// TGA reading on its own: the header test and the decoder, through a whole
// reader and through a window of a few bytes, which must agree.
#include <algorithm>
#include <cstdint>

#include "formats/source_reader.h"
#include "formats/tga/tga.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int header = IsTgaHeader(data, std::min<std::size_t>(size, kTgaHeaderBytes), size);
  SourceReader whole;
  ReaderOverBytes(data, size, &whole);
  TgaPicture picture;
  const int result = DecodeTga(whole, &picture);
  FUZZ_CHECK(result == kPass || picture.pixels.empty());
  if (header != kPass) FUZZ_CHECK(result == kFail);
  if (result != kPass) return 0;
  const std::size_t channels = picture.indexed ? 1 : 3;
  FUZZ_CHECK(picture.pixels.size() ==
             static_cast<std::size_t>(picture.width) * picture.height * channels);

  SourceReader window;
  FUZZ_CHECK(OpenSourceReader(InputStream(data, size), &window, 0, 7) == kReaderOpened);
  TgaPicture windowed;
  FUZZ_CHECK(DecodeTga(window, &windowed) == kPass);
  FUZZ_CHECK(windowed.pixels == picture.pixels);
  FUZZ_CHECK(windowed.palette == picture.palette);
  return 0;
}
