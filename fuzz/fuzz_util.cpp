/*
 * Backs the fuzz targets with real temporary files and with pictures and PNG bytes shaped from the
 * raw input. The input stream and the scratch stream are each one static file kept for the whole
 * process, so a call empties and refills what the previous call returned, and a reader opened over
 * the input is good only until the next one. Setup that fails ends in FuzzFail, which prints the
 * place and aborts.
 */
#include "fuzz/fuzz_util.h"

#include <unistd.h>
#include <zlib.h>

#include "formats/bytes.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::FILE* Rewritten(std::FILE** slot, const std::uint8_t* data, std::size_t size) {
  if (*slot == nullptr) {
    *slot = std::tmpfile();
    if (*slot == nullptr) FuzzFail(__FILE__, __LINE__, "tmpfile");
  }
  std::FILE* f = *slot;
  // ftruncate works on the descriptor, so buffered output is flushed first. It does not move the
  // file position either, so the rewind after it is what makes the new bytes start at offset 0.
  std::fflush(f);
  if (ftruncate(fileno(f), 0) != 0) FuzzFail(__FILE__, __LINE__, "ftruncate");
  std::rewind(f);
  if (size > 0 && std::fwrite(data, 1, size, f) != size) FuzzFail(__FILE__, __LINE__, "fwrite");
  std::fflush(f);
  std::rewind(f);
  std::clearerr(f);
  return f;
}

std::string temp_dir;

void RemoveTempDir() {
  std::error_code ec;
  if (!temp_dir.empty()) std::filesystem::remove_all(temp_dir, ec);
}

}  // namespace

std::FILE* InputStream(const std::uint8_t* data, std::size_t size) {
  static std::FILE* input = nullptr;
  return Rewritten(&input, data, size);
}

SourceReader InputReader(const std::uint8_t* data, std::size_t size, bool window) {
  SourceReader reader;
  constexpr std::size_t kWindowBytes = 7;
  const int opened = OpenSourceReader(InputStream(data, size), &reader,
                                      window ? 0 : std::uint64_t{1} << 40, kWindowBytes);
  if (opened != kReaderOpened) FuzzFail(__FILE__, __LINE__, "OpenSourceReader");
  return reader;
}

std::vector<std::uint8_t> WithPngCrcs(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<std::uint8_t> bytes(data, data + size);
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return bytes;
  std::uint64_t at = 8;
  // Twelve bytes are a chunk's length, type and CRC without its data. With length 13 at offset 8,
  // the CRC covers 17 bytes from offset 12, is stored at 29, and the next chunk starts at 33. A
  // chunk claiming more than the input holds ends the walk, and the rest stays as it came.
  while (at + 12 <= size) {
    const std::uint64_t length = (std::uint64_t{bytes[at]} << 24) | (bytes[at + 1] << 16) |
                                 (bytes[at + 2] << 8) | bytes[at + 3];
    if (at + 12 + length > size) break;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), &bytes[at + 4], static_cast<uInt>(length + 4));
    std::uint8_t* out = &bytes[at + 8 + length];
    out[0] = static_cast<std::uint8_t>(crc >> 24);
    out[1] = static_cast<std::uint8_t>(crc >> 16);
    out[2] = static_cast<std::uint8_t>(crc >> 8);
    out[3] = static_cast<std::uint8_t>(crc);
    at += 12 + length;
  }
  return bytes;
}

std::FILE* ScratchStream() {
  static std::FILE* scratch = nullptr;
  return Rewritten(&scratch, nullptr, 0);
}

const char* ProcessTempDir() {
  if (temp_dir.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvane-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) FuzzFail(__FILE__, __LINE__, "mkdtemp");
    temp_dir = pattern;
    std::atexit(RemoveTempDir);
  }
  return temp_dir.c_str();
}

void FuzzFail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

bool PictureFromInput(const std::uint8_t* data, std::size_t size, std::size_t max_pixels,
                      InputPicture* picture) {
  if (size < 4) return false;
  const std::size_t width = static_cast<std::size_t>(LoadLe16(data)) + 1;
  std::size_t height = static_cast<std::size_t>(LoadLe16(data + 2)) + 1;
  if (width > 65535 || height > 65535) return false;
  // Whole rows are dropped to fit: 300 by 10 with max_pixels 1000 becomes 300 by 3. A width of
  // 2000 would exceed it even with one row, so the next line refuses it.
  if (width * height > max_pixels) height = max_pixels / width > 0 ? max_pixels / width : 1;
  if (width * height > max_pixels) return false;
  picture->width = width;
  picture->height = height;
  picture->palette = Palette{};
  const std::size_t palette_bytes = size - 4 < kPaletteBytes ? size - 4 : kPaletteBytes;
  if (palette_bytes > 0) std::memcpy(picture->palette.data(), data + 4, palette_bytes);
  const std::uint8_t* pixel_data = data + 4 + palette_bytes;
  const std::size_t pixel_count = size - 4 - palette_bytes;
  picture->pixels.assign(width * height, 0);
  if (pixel_count > 0) {
    for (std::size_t i = 0; i < picture->pixels.size(); ++i) {
      picture->pixels[i] = pixel_data[i % pixel_count];
    }
  }
  return true;
}
