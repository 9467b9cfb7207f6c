/*
 * Turns uncompressed BMP data into a red, green, blue palette and packed pixel rows, top row
 * first. The steps are tied together by the position of the SourceReader, so a caller goes through
 * the file in order: file header, BmpHeaderKind, the matching header, the palette of an 8-bit
 * picture, SeekBmpPixelData, then one of the row readers. Each row reader has PlanRows check the
 * sizes before it obtains memory, then seeks to every row from the start position and returns
 * there on success. Both RGB readers share ReadRgbRow.
 */
#include "formats/bmp/bmp.h"

#include <algorithm>
#include <cstring>

#include "formats/buffer.h"
#include "formats/bytes.h"

namespace {

constexpr std::size_t kPaletteEntries = 256;
constexpr std::size_t kCoreEntryBytes = 3;  // blue, green, red
constexpr std::size_t kInfoEntryBytes = 4;  // blue, green, red, reserved

// bfOffBits when it lies at or after the position and before the end of the
// file; -1 otherwise.
std::int64_t ValidPixelOffset(const BmpFileHeader& file_header, const SourceReader& source) {
  // An offset before the position would point back into what was already read, and one at or past
  // the length has no pixels behind it. With the position at 1078 in a file of 2000 bytes, 1078 is
  // taken, while 54 and 2000 give -1.
  const std::uint64_t offset = LoadLe32(file_header.bytes.data() + kBfOffBits);
  if (offset < SourceTell(source) || offset >= SourceLength(source)) return -1;
  return static_cast<std::int64_t>(offset);
}

// Reads `entries` palette entries of `entry_bytes` each; the rest of the
// palette, and whatever the file does not hold, is black.
void ReadPaletteEntries(Palette& palette, std::size_t entries, std::size_t entry_bytes,
                        SourceReader& source) {
  // Starts as zeros, and SourceRead leaves alone what the file does not hold, so missing entries
  // come out black. There is room for 256 entries of 4 bytes; callers must not ask for more.
  std::array<std::uint8_t, kPaletteEntries * kInfoEntryBytes> disk{};
  SourceRead(source, disk.data(), entries * entry_bytes);
  palette.fill(0);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* entry = disk.data() + i * entry_bytes;
    // The file has blue first, so the order is turned round here. A fourth byte is stepped over
    // through entry_bytes.
    palette[3 * i] = entry[2];
    palette[3 * i + 1] = entry[1];
    palette[3 * i + 2] = entry[0];
  }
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
  // A payload of 10 bytes gives a stride of 12; a payload of 12 stays 12.
  const std::uint64_t stride = (payload + 3) / 4 * 4;
  // The span itself is not kept. The call makes sure that rows * stride fits in 64 bits, since
  // BmpRowOffset multiplies them unchecked.
  if (!PictureBytes(rows, static_cast<std::int64_t>(stride), 1, &span)) return false;
  if (!PictureBytes(width, rows, channels, &picture_bytes)) return false;
  // Runs before the callers obtain their buffers, so a small file that claims a huge picture is
  // refused without taking the memory.
  if (!WithinDecodeBudget(picture_bytes, remaining, kBmpExpansion)) return false;
  layout->rows = rows;
  layout->payload = static_cast<std::int64_t>(payload);
  layout->stride = static_cast<std::int64_t>(stride);
  layout->picture_bytes = picture_bytes;
  return true;
}

// Reads the row of `pixels` pixels of `step` bytes at offset into rgb (red,
// green, blue), what the file lacks as 0. A row the reader does not hold in
// one span is gathered first (gathered is obtained on first use). False when
// memory runs out.
bool ReadRgbRow(SourceReader& source, std::uint64_t offset, std::size_t pixels, std::size_t step,
                PixelBuffer& gathered, std::uint8_t* rgb) {
  const std::size_t payload = pixels * step;
  SourceSeek(source, offset);
  // The file may end inside the row, so no more than what is left is asked for. When that is 0,
  // the whole row becomes 0 below.
  const auto left =
      static_cast<std::size_t>(std::min<std::uint64_t>(SourceRemaining(source), payload));
  const std::uint8_t* pixel = nullptr;
  if (SourceSpan(source, &pixel) < left) {
    // The callers pass the same buffer for each row of a picture, and payload does not change
    // between those rows, so it is obtained at most once per picture.
    if (gathered.empty()) gathered = ObtainBuffer(payload);
    if (gathered.empty()) return false;
    SourceRead(source, gathered.data(), left);
    pixel = gathered.data();
  }
  // The pixels the file holds whole; the rest of the row reads as 0.
  const std::size_t whole = left / step;
  for (std::size_t x = 0; x < whole; ++x, pixel += step, rgb += 3) {
    rgb[0] = pixel[2];
    rgb[1] = pixel[1];
    rgb[2] = pixel[0];
  }
  // The first incomplete pixel keeps the bytes it has. With 4 pixels of 3 bytes and 7 bytes left,
  // two pixels are whole, the third gets its blue and has green and red 0, and the memset clears
  // the fourth.
  if (whole < pixels) {
    std::array<std::uint8_t, 4> last{};
    if (left > whole * step) std::memcpy(last.data(), pixel, left - whole * step);
    rgb[0] = last[2];
    rgb[1] = last[1];
    rgb[2] = last[0];
    std::memset(rgb + 3, 0, (pixels - whole - 1) * 3);
  }
  return true;
}

}  // namespace

void ReadBmpFileHeader(BmpFileHeader& header, SourceReader& source) {
  SourceRead(source, header.bytes.data(), header.bytes.size());
}

int IsBmp(const BmpFileHeader& header) {
  return header.bytes[kBfType] == 'B' && header.bytes[kBfType + 1] == 'M' ? kPass : kFail;
}

int BmpHeaderKind(SourceReader& source) {
  std::array<std::uint8_t, 4> size{};
  const std::uint64_t here = SourceTell(source);
  const std::size_t got = SourceRead(source, size.data(), size.size());
  // The size is the first field of the header itself, so the position goes back for
  // ReadBmpCoreHeader or ReadBmpInfoHeader to read the record whole.
  SourceSeek(source, here);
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

void ReadBmpCoreHeader(BmpCoreHeader& header, SourceReader& source) {
  SourceRead(source, header.bytes.data(), header.bytes.size());
}

void ReadBmpInfoHeader(BmpInfoHeader& header, SourceReader& source) {
  SourceRead(source, header.bytes.data(), header.bytes.size());
}

void ReadBmpCorePalette(Palette& palette, const BmpFileHeader& file_header, SourceReader& source) {
  std::size_t entries = kPaletteEntries;
  const std::int64_t offset = ValidPixelOffset(file_header, source);
  if (offset >= 0) {
    // With the position at 26 and bfOffBits 74 there is room for 48 bytes, so 16 entries are read
    // and the other 240 are black.
    const std::uint64_t room = static_cast<std::uint64_t>(offset) - SourceTell(source);
    entries = static_cast<std::size_t>(std::min<std::uint64_t>(entries, room / kCoreEntryBytes));
  }
  ReadPaletteEntries(palette, entries, kCoreEntryBytes, source);
}

void ReadBmpInfoPalette(Palette& palette, const BmpInfoHeader& info_header, SourceReader& source) {
  const std::uint32_t used = LoadLe32(info_header.bytes.data() + kBiClrUsed);
  // The cap keeps the read within the room ReadPaletteEntries has. Unlike for a core palette,
  // bfOffBits has no say here.
  const std::size_t entries = used == 0 || used > kPaletteEntries ? kPaletteEntries : used;
  ReadPaletteEntries(palette, entries, kInfoEntryBytes, source);
}

void SeekBmpPixelData(const BmpFileHeader& file_header, SourceReader& source) {
  const std::int64_t offset = ValidPixelOffset(file_header, source);
  if (offset >= 0) SourceSeek(source, static_cast<std::uint64_t>(offset));
}

PixelBuffer ReadBmpIndexedRows(std::int32_t width, std::int32_t height, SourceReader& source) {
  RowLayout layout;
  if (!PlanRows(width, height, 1, 1, SourceRemaining(source), &layout)) return {};
  // Nothing below clears this buffer, so the rule that bytes past the end of the file read as 0
  // rests on it starting out as zeros.
  PixelBuffer out = ObtainBuffer(layout.picture_bytes);
  if (out.empty()) return out;
  const auto payload = static_cast<std::size_t>(layout.payload);
  const std::uint64_t start = SourceTell(source);
  for (std::int64_t y = 0; y < layout.rows; ++y) {
    SourceSeek(source, BmpRowOffset(height, layout.rows, static_cast<std::uint64_t>(layout.stride),
                                    start, y));
    // Output rows lie payload bytes apart and file rows stride bytes apart, so the padding is not
    // copied.
    SourceRead(source, out.data() + static_cast<std::size_t>(y) * payload, payload);
  }
  SourceSeek(source, start);
  return out;
}

PixelBuffer ReadBmpRgbRows(std::int32_t width, std::int32_t height, int four_byte_pixels,
                           SourceReader& source) {
  // The value is added to 3 to give the pixel size, and ReadRgbRow has room for a last pixel of at
  // most 4 bytes.
  if (four_byte_pixels != 0 && four_byte_pixels != 1) return {};
  const std::int64_t pixel_bytes = 3 + four_byte_pixels;
  RowLayout layout;
  if (!PlanRows(width, height, pixel_bytes, 3, SourceRemaining(source), &layout)) return {};
  PixelBuffer out = ObtainBuffer(layout.picture_bytes);
  if (out.empty()) return out;
  const auto pixels = static_cast<std::size_t>(width);
  const auto stride = static_cast<std::uint64_t>(layout.stride);
  const std::uint64_t start = SourceTell(source);
  PixelBuffer gathered;
  for (std::int64_t y = 0; y < layout.rows; ++y) {
    if (!ReadRgbRow(source, BmpRowOffset(height, layout.rows, stride, start, y), pixels,
                    static_cast<std::size_t>(pixel_bytes), gathered,
                    out.data() + static_cast<std::size_t>(y) * pixels * 3)) {
      // The position is not put back on this path.
      return {};
    }
  }
  SourceSeek(source, start);
  return out;
}

int ReadBmpRgbStrips(std::int32_t width, std::int32_t height, int four_byte_pixels,
                     SourceReader& source, std::size_t strip_rows, BmpStripSink sink,
                     void* context) {
  if (four_byte_pixels != 0 && four_byte_pixels != 1) return kFail;
  if (strip_rows == 0) return kFail;
  const std::int64_t pixel_bytes = 3 + four_byte_pixels;
  RowLayout layout;
  if (!PlanRows(width, height, pixel_bytes, 3, SourceRemaining(source), &layout)) return kFail;
  const auto pixels = static_cast<std::size_t>(width);
  const auto rows = static_cast<std::size_t>(layout.rows);
  // A strip_rows above the picture's height is cut down to it, so the buffer is no larger than the
  // picture. For 100 rows and strip_rows 32 the sink gets 32, 32, 32 and 4 rows.
  const std::size_t per_strip = std::min(strip_rows, rows);
  PixelBuffer strip = ObtainBuffer(static_cast<std::uint64_t>(per_strip) * pixels * 3);
  if (strip.empty()) return kFail;
  const auto stride = static_cast<std::uint64_t>(layout.stride);
  const std::uint64_t start = SourceTell(source);
  PixelBuffer gathered;
  for (std::size_t first = 0; first < rows; first += per_strip) {
    const std::size_t count = std::min(per_strip, rows - first);
    for (std::size_t r = 0; r < count; ++r) {
      const auto y = static_cast<std::int64_t>(first + r);
      if (!ReadRgbRow(source, BmpRowOffset(height, layout.rows, stride, start, y), pixels,
                      static_cast<std::size_t>(pixel_bytes), gathered,
                      strip.data() + r * pixels * 3)) {
        return kFail;
      }
    }
    // The next strip overwrites the same buffer, so the sink must use or copy the rows before it
    // returns. A later failure does not take back strips already handed over.
    sink(context, first, count, strip.data());
  }
  SourceSeek(source, start);
  return kPass;
}
