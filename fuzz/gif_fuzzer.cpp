// GIF reading through giflib on its own, through a whole reader and through a
// window of a few bytes, which must agree; a refusal always gives a reason.
#include <cstdint>
#include <string>

#include "formats/gif/gif.h"
#include "formats/source_reader.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SourceReader whole;
  ReaderOverBytes(data, size, &whole);
  GifPicture picture;
  std::string reason;
  const int result = DecodeGif(whole, &picture, &reason);
  if (result != kPass) {
    FUZZ_CHECK(picture.pixels.empty());
    FUZZ_CHECK(!reason.empty());
  } else {
    FUZZ_CHECK(picture.images >= 1);
    FUZZ_CHECK(picture.pixels.size() == static_cast<std::size_t>(picture.width) * picture.height);
  }

  SourceReader window;
  FUZZ_CHECK(OpenSourceReader(InputStream(data, size), &window, 0, 7) == kReaderOpened);
  GifPicture windowed;
  std::string windowed_reason;
  FUZZ_CHECK(DecodeGif(window, &windowed, &windowed_reason) == result);
  FUZZ_CHECK(windowed_reason == reason);
  FUZZ_CHECK(windowed.pixels == picture.pixels);
  FUZZ_CHECK(windowed.palette == picture.palette);
  FUZZ_CHECK(windowed.images == picture.images);
  return 0;
}
