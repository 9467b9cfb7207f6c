// The palette PNG writer against both PNG decoders: any picture and palette
// written must read back identical through libpng and through the libdeflate
// decoder (which takes only streams zlib would take too), with the chunks
// IHDR, PLTE, tRNS when asked for, IDAT and IEND and no other.
//
// Input: width - 1 and height - 1 (two little-endian 16-bit numbers), 768
// palette bytes, then the pixels, repeated to fill the picture. An input of
// odd length asks for the transparent index.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/png/png_fast.h"
#include "formats/png/png_reader.h"
#include "formats/png/png_writer.h"
#include "formats/source_reader.h"
#include "formats/stream.h"
#include "fuzz/fuzz_util.h"

namespace {

// Small pictures reach every kind of block; a single row may still be 65535
// wide, wider than the deflate window.
constexpr std::size_t kMaxPixels = std::size_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputPicture picture;
  if (!PictureFromInput(data, size, kMaxPixels, &picture)) return 0;
  const auto& [width, height, palette, pixels] = picture;
  const int transparent = static_cast<int>(size & 1);

  std::FILE* stream = ScratchStream();
  FUZZ_CHECK(WritePngIndexed(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                             pixels.data(), palette, transparent, stream) == kPass);
  FUZZ_CHECK(std::ferror(stream) == 0);
  std::fflush(stream);
  std::vector<std::uint8_t> file(static_cast<std::size_t>(StreamLength(stream)));
  FUZZ_CHECK(StreamSeek(stream, 0, SEEK_SET) == 0);
  FUZZ_CHECK(ReadBytes(stream, file.data(), file.size()) == file.size());

  // The chunks in order, each whole; PLTE the palette, tRNS the one byte 0.
  std::vector<std::string> types;
  for (std::size_t at = 8; at < file.size();) {
    FUZZ_CHECK(file.size() - at >= 12);
    const std::uint32_t length = LoadBe32(&file[at]);
    FUZZ_CHECK(file.size() - at - 12 >= length);
    types.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
    if (types.back() == "PLTE") {
      FUZZ_CHECK(length == kPaletteBytes);
      FUZZ_CHECK(std::memcmp(&file[at + 8], palette.data(), kPaletteBytes) == 0);
    }
    if (types.back() == "tRNS") FUZZ_CHECK(length == 1 && file[at + 8] == 0);
    at += 12 + length;
  }
  std::size_t first_data = transparent != 0 ? 3 : 2;
  FUZZ_CHECK(types.size() >= first_data + 2);
  FUZZ_CHECK(types[0] == "IHDR" && types[1] == "PLTE");
  FUZZ_CHECK(transparent == 0 || types[2] == "tRNS");
  for (std::size_t i = first_data; i + 1 < types.size(); ++i) FUZZ_CHECK(types[i] == "IDAT");
  FUZZ_CHECK(types.back() == "IEND");

  // Both decoders give the picture back.
  PixelBuffer fast;
  FUZZ_CHECK(DecodePngFast(file.data(), file.size(), &fast) == kPngFastDecoded);
  FUZZ_CHECK(fast == pixels);
  SourceReader source;
  ReaderOverBytes(file.data(), file.size(), &source);
  FUZZ_CHECK(DecodePng(source) == pixels);
  return 0;
}
