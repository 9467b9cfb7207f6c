#include "formats/bmp/bmp.h"

#include <algorithm>
#include <cstring>

#include "formats/buffer.h"
#include "formats/bytes.h"
#include "formats/source_buffer.h"
#include "formats/stream.h"

namespace {

constexpr std::size_t kPaletteEntries = 256;
constexpr std::size_t kCoreEntryBytes = 3;  // blue, green, red
constexpr std::size_t kInfoEntryBytes = 4;  // blue, green, red, reserved

// bfOffBits when it lies at or after the stream's position and before the end
// of the file; -1 otherwise.
std::int64_t ValidPixelOffset(const BITMAPFILEHEADER& file_header, std::FILE* stream) {
  const std::int64_t here = StreamTell(stream);
  const std::int64_t end = StreamLength(stream);
  const std::int64_t offset = LoadLe32(file_header.bytes.data() + kBfOffBits);
  if (here < 0 || end < 0 || offset < here || offset >= end) return -1;
  return offset;
}

// Reads `entries` palette entries of `entry_bytes` each through
// read(destination, count); the rest of the palette, and whatever the file does
// not hold, is black.
template <typename Read>
void ReadPaletteEntriesWith(Palette& palette, std::size_t entries, std::size_t entry_bytes,
                            Read read) {
  std::array<std::uint8_t, kPaletteEntries * kInfoEntryBytes> disk{};
  read(disk.data(), entries * entry_bytes);
  palette.fill(0);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* entry = disk.data() + i * entry_bytes;
    palette[3 * i] = entry[2];
    palette[3 * i + 1] = entry[1];
    palette[3 * i + 2] = entry[0];
  }
}

void ReadPaletteEntries(Palette& palette, std::size_t entries, std::size_t entry_bytes,
                        std::FILE* stream) {
  ReadPaletteEntriesWith(palette, entries, entry_bytes,
                         [stream](void* to, std::size_t count) { ReadBytes(stream, to, count); });
}

struct RowLayout {
  std::int64_t rows = 0;
  std::int64_t payload = 0;  // bytes of pixels in a file row
  std::int64_t stride = 0;   // payload rounded up to a multiple of 4
  std::uint64_t picture_bytes = 0;
};

// Sizes the rows and the output, refusing sizes below 1, overflow, and
// pictures larger than what is left of the file could hold.
bool PlanRows(std::int32_t width, std::int32_t height, std::int64_t pixel_bytes,
              std::int64_t channels, std::uint64_t remaining, RowLayout* layout) {
  const std::int64_t rows = BmpRows(height);
  std::uint64_t payload = 0;
  std::uint64_t span = 0;
  std::uint64_t picture_bytes = 0;
  if (!PictureBytes(width, pixel_bytes, 1, &payload)) return false;
  const std::uint64_t stride = (payload + 3) / 4 * 4;
  if (!PictureBytes(rows, static_cast<std::int64_t>(stride), 1, &span)) return false;
  if (!PictureBytes(width, rows, channels, &picture_bytes)) return false;
  if (!WithinDecodeBudget(picture_bytes, remaining, kBmpExpansion)) return false;
  layout->rows = rows;
  layout->payload = static_cast<std::int64_t>(payload);
  layout->stride = static_cast<std::int64_t>(stride);
  layout->picture_bytes = picture_bytes;
  return true;
}

// Calls read_row(output_row) for each row of the picture from the top, with
// the stream at the start of that row's bytes in the file. read_row returns how
// many bytes it consumed, so the next row is reached by one relative seek (a
// short read at the end of the file leaves the stream short of the payload).
template <typename ReadRow>
void VisitRows(std::int32_t height, const RowLayout& layout, std::FILE* stream, ReadRow read_row) {
  if (height < 0) {
    for (std::int64_t y = 0; y < layout.rows; ++y) {
      const std::int64_t consumed = read_row(y);
      if (consumed != layout.stride && y + 1 < layout.rows) {
        StreamSeek(stream, layout.stride - consumed, SEEK_CUR);
      }
    }
    return;
  }
  // Bottom-up: the picture's top row is the file's last.
  if (layout.rows > 1) StreamSeek(stream, (layout.rows - 1) * layout.stride, SEEK_CUR);
  for (std::int64_t y = 0; y < layout.rows; ++y) {
    const std::int64_t consumed = read_row(y);
    if (y + 1 < layout.rows) StreamSeek(stream, -(consumed + layout.stride), SEEK_CUR);
  }
}

// ValidPixelOffset for a file in memory.
std::int64_t ValidPixelOffset(const BITMAPFILEHEADER& file_header, const SourceBytes& source) {
  const std::uint64_t offset = LoadLe32(file_header.bytes.data() + kBfOffBits);
  if (offset < source.at || offset >= source.size) return -1;
  return static_cast<std::int64_t>(offset);
}

void ReadPaletteEntries(Palette& palette, std::size_t entries, std::size_t entry_bytes,
                        SourceBytes& source) {
  ReadPaletteEntriesWith(palette, entries, entry_bytes,
                         [&source](void* to, std::size_t count) { SourceRead(source, to, count); });
}

// Where row y of the picture (top row first) starts in the file: VisitRows
// reaches the same offsets by its relative seeks.
std::uint64_t RowOffset(std::int32_t height, const RowLayout& layout, std::uint64_t start,
                        std::int64_t y) {
  const std::int64_t file_row = height < 0 ? y : layout.rows - 1 - y;
  return start + static_cast<std::uint64_t>(file_row) * static_cast<std::uint64_t>(layout.stride);
}

// Up to count bytes of the file from offset into out; returns how many were there.
std::size_t CopyAt(const SourceBytes& source, std::uint64_t offset, std::uint8_t* out,
                   std::size_t count) {
  if (offset >= source.size) return 0;
  const std::uint64_t left = source.size - offset;
  const std::size_t n = count < left ? count : static_cast<std::size_t>(left);
  std::memcpy(out, source.data + offset, n);
  return n;
}

}  // namespace

void ReadBmpFileHeader(BITMAPFILEHEADER& header, std::FILE* stream) {
  ReadBytes(stream, header.bytes.data(), header.bytes.size());
}

int IsBmp(const BITMAPFILEHEADER& header) {
  return header.bytes[kBfType] == 'B' && header.bytes[kBfType + 1] == 'M' ? kPass : kFail;
}

int BmpHeaderKind(std::FILE* stream) {
  std::array<std::uint8_t, 4> size{};
  const std::size_t got = ReadBytes(stream, size.data(), size.size());
  if (got > 0) StreamSeek(stream, -static_cast<std::int64_t>(got), SEEK_CUR);
  if (got != size.size()) return kBmpOtherHeader;
  switch (LoadLe32(size.data())) {
    case kBmpCoreHeaderBytes:
      return kBmpCoreHeader;
    case kBmpInfoHeaderBytes:
      return kBmpInfoHeader;
    default:
      return kBmpOtherHeader;
  }
}

void ReadBmpCoreHeader(BITMAPCOREHEADER& header, std::FILE* stream) {
  ReadBytes(stream, header.bytes.data(), header.bytes.size());
}

void ReadBmpInfoHeader(BITMAPINFOHEADER& header, std::FILE* stream) {
  ReadBytes(stream, header.bytes.data(), header.bytes.size());
}

void ReadBmpCorePalette(Palette& palette, const BITMAPFILEHEADER& file_header, std::FILE* stream) {
  std::size_t entries = kPaletteEntries;
  const std::int64_t offset = ValidPixelOffset(file_header, stream);
  if (offset >= 0) {
    const auto room = static_cast<std::uint64_t>(offset - StreamTell(stream));
    entries = static_cast<std::size_t>(std::min<std::uint64_t>(entries, room / kCoreEntryBytes));
  }
  ReadPaletteEntries(palette, entries, kCoreEntryBytes, stream);
}

void ReadBmpInfoPalette(Palette& palette, const BITMAPINFOHEADER& info_header, std::FILE* stream) {
  const std::uint32_t used = LoadLe32(info_header.bytes.data() + kBiClrUsed);
  const std::size_t entries = used == 0 || used > kPaletteEntries ? kPaletteEntries : used;
  ReadPaletteEntries(palette, entries, kInfoEntryBytes, stream);
}

void SeekBmpPixelData(const BITMAPFILEHEADER& file_header, std::FILE* stream) {
  const std::int64_t offset = ValidPixelOffset(file_header, stream);
  if (offset >= 0) StreamSeek(stream, offset, SEEK_SET);
}

PixelBuffer ReadBmpIndexedRows(std::int32_t width, std::int32_t height, std::FILE* stream) {
  RowLayout layout;
  if (!PlanRows(width, height, 1, 1, StreamRemaining(stream), &layout)) return {};
  PixelBuffer out = ObtainBuffer(layout.picture_bytes);
  if (out.empty()) return out;
  const auto payload = static_cast<std::size_t>(layout.payload);
  VisitRows(height, layout, stream, [&](std::int64_t y) {
    const std::size_t got =
        ReadBytes(stream, out.data() + static_cast<std::size_t>(y) * payload, payload);
    return static_cast<std::int64_t>(got);
  });
  return out;
}

PixelBuffer ReadBmpRgbRows(std::int32_t width, std::int32_t height, int four_byte_pixels,
                           std::FILE* stream) {
  if (four_byte_pixels != 0 && four_byte_pixels != 1) return {};
  const std::int64_t pixel_bytes = 3 + four_byte_pixels;
  RowLayout layout;
  if (!PlanRows(width, height, pixel_bytes, 3, StreamRemaining(stream), &layout)) return {};
  PixelBuffer out = ObtainBuffer(layout.picture_bytes);
  if (out.empty()) return out;
  // One read per row, padding included, instead of one call per pixel.
  PixelBuffer row = ObtainBuffer(static_cast<std::uint64_t>(layout.stride));
  if (row.empty()) return {};
  const auto pixels = static_cast<std::size_t>(width);
  const auto step = static_cast<std::size_t>(pixel_bytes);
  VisitRows(height, layout, stream, [&](std::int64_t y) {
    const std::size_t got = ReadBytes(stream, row.data(), row.size());
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(got), row.end(), std::uint8_t{0});
    std::uint8_t* rgb = out.data() + static_cast<std::size_t>(y) * pixels * 3;
    const std::uint8_t* pixel = row.data();
    for (std::size_t x = 0; x < pixels; ++x, pixel += step, rgb += 3) {
      rgb[0] = pixel[2];
      rgb[1] = pixel[1];
      rgb[2] = pixel[0];
    }
    return static_cast<std::int64_t>(got);
  });
  return out;
}

void ReadBmpCorePaletteBytes(Palette& palette, const BITMAPFILEHEADER& file_header,
                             SourceBytes& source) {
  std::size_t entries = kPaletteEntries;
  const std::int64_t offset = ValidPixelOffset(file_header, source);
  if (offset >= 0) {
    const std::uint64_t room = static_cast<std::uint64_t>(offset) - source.at;
    entries = static_cast<std::size_t>(std::min<std::uint64_t>(entries, room / kCoreEntryBytes));
  }
  ReadPaletteEntries(palette, entries, kCoreEntryBytes, source);
}

void ReadBmpInfoPaletteBytes(Palette& palette, const BITMAPINFOHEADER& info_header,
                             SourceBytes& source) {
  const std::uint32_t used = LoadLe32(info_header.bytes.data() + kBiClrUsed);
  const std::size_t entries = used == 0 || used > kPaletteEntries ? kPaletteEntries : used;
  ReadPaletteEntries(palette, entries, kInfoEntryBytes, source);
}

void SeekBmpPixelDataBytes(const BITMAPFILEHEADER& file_header, SourceBytes& source) {
  const std::int64_t offset = ValidPixelOffset(file_header, source);
  if (offset >= 0) source.at = static_cast<std::uint64_t>(offset);
}

PixelBuffer ReadBmpIndexedRowsBytes(std::int32_t width, std::int32_t height,
                                    const SourceBytes& source) {
  RowLayout layout;
  if (!PlanRows(width, height, 1, 1, SourceRemaining(source), &layout)) return {};
  PixelBuffer out = ObtainBuffer(layout.picture_bytes);
  if (out.empty()) return out;
  const auto payload = static_cast<std::size_t>(layout.payload);
  for (std::int64_t y = 0; y < layout.rows; ++y) {
    CopyAt(source, RowOffset(height, layout, source.at, y),
           out.data() + static_cast<std::size_t>(y) * payload, payload);
  }
  return out;
}

int ReadBmpRgbStrips(std::int32_t width, std::int32_t height, int four_byte_pixels,
                     const SourceBytes& source, std::size_t strip_rows, BmpStripSink sink,
                     void* context) {
  if (four_byte_pixels != 0 && four_byte_pixels != 1) return kFail;
  if (strip_rows == 0) return kFail;
  const std::int64_t pixel_bytes = 3 + four_byte_pixels;
  RowLayout layout;
  if (!PlanRows(width, height, pixel_bytes, 3, SourceRemaining(source), &layout)) return kFail;
  const auto pixels = static_cast<std::size_t>(width);
  const auto rows = static_cast<std::size_t>(layout.rows);
  const std::size_t per_strip = std::min(strip_rows, rows);
  PixelBuffer strip = ObtainBuffer(static_cast<std::uint64_t>(per_strip) * pixels * 3);
  if (strip.empty()) return kFail;
  const auto payload = static_cast<std::size_t>(layout.payload);
  const auto step = static_cast<std::size_t>(pixel_bytes);
  for (std::size_t first = 0; first < rows; first += per_strip) {
    const std::size_t count = std::min(per_strip, rows - first);
    for (std::size_t r = 0; r < count; ++r) {
      std::uint8_t* rgb = strip.data() + r * pixels * 3;
      const std::uint64_t offset =
          RowOffset(height, layout, source.at, static_cast<std::int64_t>(first + r));
      const std::uint64_t left = offset < source.size ? source.size - offset : 0;
      // The pixels the file holds whole; the rest of the row reads as 0.
      const std::size_t there = static_cast<std::size_t>(std::min<std::uint64_t>(left, payload));
      const std::size_t whole = there / step;
      const std::uint8_t* pixel = source.data + (there != 0 ? offset : 0);
      for (std::size_t x = 0; x < whole; ++x, pixel += step, rgb += 3) {
        rgb[0] = pixel[2];
        rgb[1] = pixel[1];
        rgb[2] = pixel[0];
      }
      if (whole < pixels) {
        std::array<std::uint8_t, 4> last{};
        std::memcpy(last.data(), pixel, there - whole * step);
        rgb[0] = last[2];
        rgb[1] = last[1];
        rgb[2] = last[0];
        rgb += 3;
        std::memset(rgb, 0, (pixels - whole - 1) * 3);
      }
    }
    sink(context, first, count, strip.data());
  }
  return kPass;
}

void WriteBmp8(std::uint16_t width, std::uint16_t height, const std::uint8_t* pixels,
               const Palette& palette, std::FILE* stream) {
  constexpr std::uint32_t kPaletteOnDisk = kPaletteEntries * kInfoEntryBytes;
  constexpr std::uint32_t kPixelOffset = kBmpFileHeaderBytes + kBmpInfoHeaderBytes + kPaletteOnDisk;
  const std::uint32_t stride = (std::uint32_t{width} + 3) / 4 * 4;
  // At most 65536 * 65535 + 1078, below 2^32.
  const std::uint32_t image_bytes = stride * height;
  std::array<std::uint8_t, kPixelOffset> head{};
  head[kBfType] = 'B';
  head[kBfType + 1] = 'M';
  StoreLe32(&head[kBfSize], kPixelOffset + image_bytes);
  StoreLe32(&head[kBfOffBits], kPixelOffset);
  std::uint8_t* info = head.data() + kBmpFileHeaderBytes;
  StoreLe32(info + kBiSize, kBmpInfoHeaderBytes);
  StoreLe32(info + kBiWidth, width);
  StoreLe32(info + kBiHeight, height);  // positive: bottom row first
  StoreLe16(info + kBiPlanes, 1);
  StoreLe16(info + kBiBitCount, 8);
  StoreLe32(info + kBiSizeImage, image_bytes);
  StoreLe32(info + kBiClrUsed, kPaletteEntries);
  std::uint8_t* entries = info + kBmpInfoHeaderBytes;
  for (std::size_t i = 0; i < kPaletteEntries; ++i) {
    entries[i * kInfoEntryBytes] = palette[3 * i + 2];
    entries[i * kInfoEntryBytes + 1] = palette[3 * i + 1];
    entries[i * kInfoEntryBytes + 2] = palette[3 * i];
  }
  std::fwrite(head.data(), 1, head.size(), stream);
  std::array<std::uint8_t, 3> padding{};
  for (std::size_t y = height; y-- > 0;) {
    std::fwrite(pixels + y * width, 1, width, stream);
    std::fwrite(padding.data(), 1, stride - width, stream);
  }
}
