// The PCX writer against the reader: any picture and palette written must read
// back identical, and the written codes must follow the writer's rules (runs of
// at most 63 that end with their row, no lone 0xC0, a literal only below 0xC0).
//
// Input: width - 1 and height - 1 (two little-endian 16-bit numbers), 768
// palette bytes, then the pixels, repeated to fill the picture.
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/bytes.h"
#include "formats/pcx/pcx.h"
#include "formats/source_reader.h"
#include "fuzz/fuzz_util.h"

namespace {

// Small pictures reach every rule; a single row may still be 65535 wide.
constexpr std::size_t kMaxPixels = std::size_t{1} << 16;

// Walks one encoded row: it must decode to exactly width bytes equal to row.
std::size_t CheckEncodedRow(const std::vector<std::uint8_t>& file, std::size_t pos,
                            const std::uint8_t* row, std::size_t width) {
  std::size_t x = 0;
  while (x < width) {
    FUZZ_CHECK(pos < file.size());
    const std::uint8_t code = file[pos++];
    FUZZ_CHECK(code != 0xC0);
    if (code < 0xC0) {
      FUZZ_CHECK(row[x] == code);
      // Two equal bytes below 0xC0 are a run, not two literals.
      FUZZ_CHECK(x + 1 >= width || row[x + 1] != code);
      ++x;
      continue;
    }
    const std::size_t n = code & 0x3F;
    FUZZ_CHECK(pos < file.size());
    const std::uint8_t value = file[pos++];
    FUZZ_CHECK(x + n <= width);
    FUZZ_CHECK(n >= 2 || value >= 0xC0);
    for (std::size_t i = 0; i < n; ++i) FUZZ_CHECK(row[x + i] == value);
    x += n;
    // A run stops only at the row's end, at 63, or where the value changes.
    FUZZ_CHECK(n == 63 || x == width || row[x] != value);
  }
  return pos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputPicture picture;
  if (!PictureFromInput(data, size, kMaxPixels, &picture)) return 0;
  const auto& [width, height, palette, pixels] = picture;

  std::FILE* stream = ScratchStream();
  WritePcxHeader(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), stream);
  WritePcxBody(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), pixels.data(),
               palette, stream);
  FUZZ_CHECK(std::ferror(stream) == 0);
  std::fflush(stream);

  SourceReader reader;
  FUZZ_CHECK(OpenSourceReader(stream, &reader, std::uint64_t{1} << 40) == kReaderOpened);
  std::vector<std::uint8_t> file(static_cast<std::size_t>(SourceLength(reader)));
  FUZZ_CHECK(SourceRead(reader, file.data(), file.size()) == file.size());
  FUZZ_CHECK(file.size() >= kPcxHeaderBytes + kPcxTrailerBytes);

  // The header, byte for byte.
  std::uint8_t header[kPcxHeaderBytes] = {};
  header[kPcxManufacturer] = 10;
  header[kPcxVersion] = 5;
  header[kPcxEncoding] = 1;
  header[kPcxBitsPerPixel] = 8;
  StoreLe16(&header[kPcxXMax], static_cast<std::uint16_t>(width - 1));
  StoreLe16(&header[kPcxYMax], static_cast<std::uint16_t>(height - 1));
  header[kPcxPlanes] = 1;
  StoreLe16(&header[kPcxBytesPerLine], static_cast<std::uint16_t>(width));
  StoreLe16(&header[kPcxPaletteInfo], 1);
  FUZZ_CHECK(std::memcmp(file.data(), header, kPcxHeaderBytes) == 0);

  std::size_t pos = kPcxHeaderBytes;
  for (std::size_t y = 0; y < height; ++y)
    pos = CheckEncodedRow(file, pos, &pixels[y * width], width);
  FUZZ_CHECK(pos + kPcxTrailerBytes == file.size());
  FUZZ_CHECK(file[pos] == kPcxPaletteMarker);
  FUZZ_CHECK(std::memcmp(&file[pos + 1], palette.data(), kPaletteBytes) == 0);

  // And the reader gives it all back.
  // Through a window of the file too.
  SourceReader window;
  FUZZ_CHECK(OpenSourceReader(stream, &window, 0, 7) == kReaderOpened);
  PcxHeader read;
  FUZZ_CHECK(ReadPcxHeader(read, window) == 1);
  FUZZ_CHECK(IsPcxRle(read) == kPass);
  FUZZ_CHECK(PcxWidth(read) == static_cast<std::int32_t>(width));
  FUZZ_CHECK(PcxHeight(read) == static_cast<std::int32_t>(height));
  const PixelBuffer decoded = DecodePcx8(read, window);
  FUZZ_CHECK(decoded == pixels);
  Palette back{};
  FUZZ_CHECK(ReadPcxPalette(back, window) == kPass);
  FUZZ_CHECK(back == palette);
  FUZZ_CHECK(SourceByte(window) == -1);
  return 0;
}
