/*
 * Writes PNG files along two separate paths. Truecolour pictures go through libpng one row at a
 * time: BeginPngRgb creates the state kept in PngRgbWriter, WritePngRgbRow adds rows from the top
 * down, and EndPngRgb finishes and frees it, also after a failed start. Palette pictures are
 * written in one call: WritePngIndexed lays out all rows with their filter bytes, writes the
 * leading chunks, then has DeflateRows pass compressed bytes to AddToIdat, which cuts them into
 * chunks.
 */
#include "formats/png/png_writer.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "formats/buffer.h"
#include "formats/bytes.h"
#include "formats/image.h"
#include "formats/png/png_deflate.h"

namespace {

// libpng reports errors by longjmp; no message is printed, the caller says
// what failed.
[[noreturn]] void SilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void SilentWarning(png_structp, png_const_charp) {}

// The frames below run libpng, which leaves them by longjmp on any error: they
// hold nothing with a destructor.

int WriteHeader(png_structp png, png_infop info, std::FILE* out, png_uint_32 width,
                png_uint_32 height) {
  // Each wrapper sets its own jump target, because the one set by an earlier wrapper points into a
  // frame that has already returned.
  if (setjmp(png_jmpbuf(png)) != 0) return kFail;
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  return kPass;
}

int WriteRow(png_structp png, const std::uint8_t* row) {
  if (setjmp(png_jmpbuf(png)) != 0) return kFail;
  png_write_row(png, row);
  return kPass;
}

int WriteEnd(png_structp png) {
  if (setjmp(png_jmpbuf(png)) != 0) return kFail;
  png_write_end(png, nullptr);
  return kPass;
}

}  // namespace

int BeginPngRgb(std::FILE* out, std::uint32_t width, std::uint32_t height, PngRgbWriter* writer) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
  if (png == nullptr) return kFail;
  // Stored before the info structure is requested, so that EndPngRgb can free png even when that
  // request fails.
  writer->png = png;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) return kFail;
  writer->info = info;
  return WriteHeader(png, info, out, width, height);
}

int WritePngRgbRow(PngRgbWriter* writer, const std::uint8_t* row) {
  if (writer->png == nullptr || writer->info == nullptr) return kFail;
  return WriteRow(static_cast<png_structp>(writer->png), row);
}

int EndPngRgb(PngRgbWriter* writer, int complete) {
  auto png = static_cast<png_structp>(writer->png);
  auto info = static_cast<png_infop>(writer->info);
  if (png == nullptr) return kFail;
  int result = kFail;
  // An abandoned picture gets no end chunk, but its structures are still released below.
  if (complete != 0 && info != nullptr) result = WriteEnd(png);
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  // With both pointers cleared, a later row or a second end call returns kFail instead of using
  // freed structures.
  writer->png = nullptr;
  writer->info = nullptr;
  return result;
}

namespace {

constexpr std::uint8_t kIndexedColourType = 3;
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// One chunk: its length, type, data and CRC, in three writes.
void WriteChunk(const char* type, const std::uint8_t* data, std::size_t length, std::FILE* stream) {
  std::array<std::uint8_t, 8> head{};
  StoreBe32(head.data(), static_cast<std::uint32_t>(length));
  std::memcpy(head.data() + 4, type, 4);
  std::uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
  // IEND passes null data, for which libdeflate_crc32 returns its initial value and would lose the
  // CRC of the type.
  if (length > 0) crc = libdeflate_crc32(crc, data, length);
  std::array<std::uint8_t, 4> tail{};
  StoreBe32(tail.data(), crc);
  std::fwrite(head.data(), 1, head.size(), stream);
  if (length > 0) std::fwrite(data, 1, length, stream);
  std::fwrite(tail.data(), 1, tail.size(), stream);
}

// The compressed stream in IDAT chunks of kPngIdatChunkBytes, the last one
// shorter.
struct IdatChunks {
  std::FILE* stream;
  std::vector<std::uint8_t> pending;
};

void AddToIdat(void* context, const std::uint8_t* bytes, std::size_t size) {
  auto* idat = static_cast<IdatChunks*>(context);
  while (size > 0) {
    // pending is emptied as soon as it fills, so there is room here and n is at least 1. With
    // pending empty, 1.5 MiB of input writes one 1 MiB chunk and leaves 512 KiB waiting.
    const std::size_t n = std::min(size, kPngIdatChunkBytes - idat->pending.size());
    idat->pending.insert(idat->pending.end(), bytes, bytes + n);
    bytes += n;
    size -= n;
    if (idat->pending.size() == kPngIdatChunkBytes) {
      WriteChunk("IDAT", idat->pending.data(), idat->pending.size(), idat->stream);
      idat->pending.clear();
    }
  }
}

}  // namespace

int WritePngIndexed(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                    const Palette& palette, int transparent, std::FILE* stream) {
  std::uint64_t filtered_bytes = 0;
  // Zero width is tested by itself, since adding the filter byte would turn it into 1. A 3 x 2
  // picture needs (3 + 1) * 2 = 8 bytes.
  if (width == 0 || !PictureBytes(std::int64_t{width} + 1, height, 1, &filtered_bytes))
    return kFail;
  if (filtered_bytes > std::numeric_limits<std::size_t>::max() / 2) return kFail;
  // Every byte is written below: no need to clear them first.
  std::unique_ptr<std::uint8_t[]> filtered;
  try {
    filtered = std::make_unique_for_overwrite<std::uint8_t[]>(filtered_bytes);
  } catch (const std::bad_alloc&) {
    return kFail;
  }
  // Every row unfiltered (filter byte 0): index values are no samples that
  // predict their neighbours, and a repeated row is found as a match one row
  // back all the same.
  const std::size_t row_bytes = std::size_t{width} + 1;
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = filtered.get() + y * row_bytes;
    row[0] = 0;
    std::memcpy(row + 1, pixels + y * std::size_t{width}, width);
  }
  IdatChunks idat{stream, {}};

  // Bytes 10 to 12, the compression, filter and interlace methods, keep the 0 set here.
  std::array<std::uint8_t, 13> ihdr{};
  StoreBe32(ihdr.data(), width);
  StoreBe32(ihdr.data() + 4, height);
  ihdr[8] = 8;
  ihdr[9] = kIndexedColourType;
  std::fwrite(kSignature, 1, sizeof kSignature, stream);
  WriteChunk("IHDR", ihdr.data(), ihdr.size(), stream);
  WriteChunk("PLTE", palette.data(), palette.size(), stream);
  if (transparent != 0) {
    const std::uint8_t alpha = 0;
    WriteChunk("tRNS", &alpha, 1, stream);
  }
  if (DeflateRows(filtered.get(), static_cast<std::size_t>(filtered_bytes), row_bytes, AddToIdat,
                  &idat) != kPass) {
    return kFail;
  }
  // Writes what is left below a full chunk; a stream that ends exactly on a chunk boundary leaves
  // nothing, so no empty IDAT follows.
  if (!idat.pending.empty()) WriteChunk("IDAT", idat.pending.data(), idat.pending.size(), stream);
  WriteChunk("IEND", nullptr, 0, stream);
  return kPass;
}
