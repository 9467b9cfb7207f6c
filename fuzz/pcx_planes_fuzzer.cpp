// The planar PCX layouts: the layout test, the refusal texts and the decoder,
// through a whole reader and through a window of a few bytes, which must agree.
#include <algorithm>
#include <cstdint>
#include <string>

#include "formats/pcx/pcx_planes.h"
#include "formats/source_reader.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kPcxHeaderBytes) return 0;
  PcxHeader header;
  std::copy_n(data, kPcxHeaderBytes, header.bytes.begin());
  const std::string refusal = PcxLayoutRefusal(header);
  const bool planar = IsPcxPlanarLayout(header) == kPass;
  if (planar && header.bytes[kPcxEncoding] == kPcxEncodingRle) FUZZ_CHECK(refusal.empty());
  if (!planar) return 0;

  SourceReader whole;
  ReaderOverBytes(data, size, &whole);
  SourceSeek(whole, kPcxHeaderBytes);
  const PixelBuffer pixels = DecodePcxPlanar(header, whole);
  if (!pixels.empty()) {
    FUZZ_CHECK(pixels.size() == static_cast<std::size_t>(PcxWidth(header)) *
                                    static_cast<std::size_t>(PcxHeight(header)));
    const unsigned limit =
        header.bytes[kPcxBitsPerPixel] == 4 ? 16 : 1u << header.bytes[kPcxPlanes];
    FUZZ_CHECK(
        std::all_of(pixels.begin(), pixels.end(), [&](std::uint8_t v) { return v < limit; }));
  }

  SourceReader window;
  FUZZ_CHECK(OpenSourceReader(InputStream(data, size), &window, 0, 7) == kReaderOpened);
  SourceSeek(window, kPcxHeaderBytes);
  FUZZ_CHECK(DecodePcxPlanar(header, window) == pixels);
  return 0;
}
