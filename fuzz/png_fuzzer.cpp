// PNG reading on its own: the header record, the palette walk and the libpng
// decoding, with the diagnostic lines silenced.
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/buffer.h"
#include "formats/bytes.h"
#include "formats/diagnostics.h"
#include "formats/png/png_reader.h"
#include "formats/source_reader.h"
#include "fuzz/fuzz_util.h"

namespace {

// Each input goes through WithPngCrcs and then twice through CheckReader, once over a whole reader
// and once with InputReader's window flag set. A pass reads the header record, then the palette,
// then the pixels from one SourceReader. Each result is compared with an answer worked out here
// from the raw bytes: At gives the expected header bytes and FindPalette does its own chunk walk.
// A mismatch ends in FUZZ_CHECK.
constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Bytes past the end count as 0, so a 10-byte input must give a header record whose bytes from 10
// on are zero.
std::uint8_t At(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  return offset < size ? data[offset] : 0;
}

bool IsLetters(const std::uint8_t* type) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t c = type[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// Offset of the data of the first PLTE before IDAT or IEND, walking the chunks
// from offset 33; 0 when there is none, or when a chunk on the way has a type
// that is not four letters, a length above 2^31 - 1, or runs past the end.
std::uint64_t FindPalette(const std::uint8_t* data, std::size_t size, std::uint32_t* length) {
  std::uint64_t at = kPngHeaderBytes;
  while (at + 8 <= size) {
    const std::uint32_t n = LoadBe32(data + at);
    const std::uint8_t* type = data + at + 4;
    // PLTE is matched before the letter and length tests, so a palette is found even when its
    // length runs past the end; the caller cuts it to what is there.
    if (std::memcmp(type, "PLTE", 4) == 0) {
      *length = n;
      return at + 8;
    }
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return 0;
    if (!IsLetters(type) || n > 0x7FFFFFFFu) return 0;
    // Length, type and CRC take 12 bytes beside the data: from 33 with n = 13 the next chunk is at
    // 58. The sum is 64-bit so that a large n cannot wrap.
    at += 12 + static_cast<std::uint64_t>(n);
    if (at > size) return 0;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetDiagnosticStream(nullptr);
  return 0;
}

namespace {

int CheckReader(const std::uint8_t* data, std::size_t size, bool window) {
  SourceReader reader = InputReader(data, size, window);
  PngHeader header;
  ReadPngHeader(header, reader);
  for (std::size_t i = 0; i < kPngHeaderBytes; ++i)
    FUZZ_CHECK(header.bytes[i] == At(data, size, i));
  FUZZ_CHECK(header.chunk_length == LoadBe32(&header.bytes[kPngChunkLength]));
  FUZZ_CHECK(header.width == LoadBe32(&header.bytes[kPngWidth]));
  FUZZ_CHECK(header.height == LoadBe32(&header.bytes[kPngHeight]));
  const bool signature = size >= 8 && std::memcmp(data, kSignature, 8) == 0;
  FUZZ_CHECK(IsPng(header) == (signature ? kPass : kFail));
  FUZZ_CHECK(SwapBytes32(header.width) == LoadLe32(&header.bytes[kPngWidth]));

  if (size >= kPngHeaderBytes) {
    Palette palette;
    // A fill the reader must leave alone when it finds no palette, and must overwrite with zeros
    // after a short one.
    palette.fill(0x5A);
    std::uint32_t length = 0;
    const std::uint64_t plte = FindPalette(data, size, &length);
    const int found = ReadPngPalette(palette, reader);
    if (plte != 0) {
      FUZZ_CHECK(found == kPass);
      // With length 6, six bytes are compared and the other 762 must be 0. With length 768 but 100
      // bytes left, have is 100 and nothing is asked of the rest.
      const std::uint64_t taken = length < kPaletteBytes ? length : kPaletteBytes;
      const std::uint64_t have = size - plte < taken ? size - plte : taken;
      FUZZ_CHECK(have == 0 || std::memcmp(palette.data(), data + plte, have) == 0);
      for (std::uint64_t i = taken; i < kPaletteBytes; ++i) FUZZ_CHECK(palette[i] == 0);
    } else {
      FUZZ_CHECK(found == kFail);
      for (std::uint8_t b : palette) FUZZ_CHECK(b == 0x5A);
    }
  }

  PixelBuffer pixels = DecodePng(reader);
  if (!pixels.empty()) {
    const std::uint8_t type = header.bytes[kPngColorType];
    const std::uint8_t depth = header.bytes[kPngBitDepth];
    FUZZ_CHECK(signature && size >= kPngHeaderBytes);
    // The colour types and depths the format defines, and only those.
    const bool low = depth == 1 || depth == 2 || depth == 4;
    const bool deep = depth == 8 || depth == 16;
    FUZZ_CHECK((type == kPngColorPalette && (low || depth == 8)) ||
               (type == kPngColorGray && (low || deep)) ||
               ((type == kPngColorGrayAlpha || type == kPngColorRgb || type == kPngColorRgbAlpha) &&
                deep));
    FUZZ_CHECK(header.width >= 1 && header.width <= kMaxSide);
    FUZZ_CHECK(header.height >= 1 && header.height <= kMaxSide);
    std::uint64_t bytes = 0;
    // Palette pictures decode to one index byte per pixel, the other colour types to three bytes.
    FUZZ_CHECK(PictureBytes(header.width, header.height, type == kPngColorPalette ? 1 : 3, &bytes));
    FUZZ_CHECK(pixels.size() == bytes);
    FUZZ_CHECK(WithinDecodeBudget(bytes, size, kPngExpansion));
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  const std::vector<std::uint8_t> fixed = WithPngCrcs(input, size);
  CheckReader(fixed.data(), size, false);
  return CheckReader(fixed.data(), size, true);
}
