/*
 * Reads the header of a BMP into a BmpFacts record, or refuses it with a reason, and decodes the
 * layouts that go beyond plain 8, 24 and 32 bits. ReadBmpFacts comes first: it checks how header,
 * compression, bits, masks and palette fit together and works out where palette and pixels start.
 * ReadBmpPaletteOf and DecodeBmpLayout trust those facts and seek to absolute offsets, so neither
 * depends on where the reader stands. DecodeBmpLayout picks the run-length, low-bit or masked
 * decoder; the first two give palette indices, the third red, green, blue, and all write the top
 * row first.
 */
#include "formats/bmp/bmp_kinds.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "formats/buffer.h"
#include "formats/bytes.h"

namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kPixelOffset = 10;  // bfOffBits
// From the start of the file.
constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kCoreWidth = 18;
constexpr std::size_t kCoreHeight = 20;
constexpr std::size_t kCoreBits = 24;
constexpr std::size_t kWidth = 18;
constexpr std::size_t kHeight = 22;
constexpr std::size_t kBits = 28;
constexpr std::size_t kCompression = 30;
constexpr std::size_t kColoursUsed = 46;
constexpr std::size_t kMasks = kFileHeaderBytes + kBmpRedMask;

constexpr std::uint32_t kCoreBytes = 12;
constexpr std::uint32_t kInfoBytes = 40;

// Expansion limits: input bytes to picture bytes.
constexpr std::uint64_t kRleExpansion = 128;    // two bytes give 255 pixels
constexpr std::uint64_t kLowBitsExpansion = 8;  // a byte gives 8 pixels of 1 bit
// The true ratio of 1.5 is rounded up, since the limit is a whole number.
constexpr std::uint64_t kMaskedExpansion = 2;   // 2 bytes give 3

std::string Number(std::uint64_t v) { return std::to_string(v); }

bool IsKnownHeader(std::uint32_t size) {
  switch (size) {
    case kCoreBytes:
    case kBmpOs2ShortHeaderBytes:
    case kInfoBytes:
    case kBmpV2HeaderBytes:
    case kBmpV3HeaderBytes:
    case kBmpOs2HeaderBytes:
    case kBmpV4HeaderBytes:
    case kBmpV5HeaderBytes:
      return true;
    default:
      return false;
  }
}

bool IsOs2(std::uint32_t size) {
  return size == kBmpOs2ShortHeaderBytes || size == kBmpOs2HeaderBytes;
}

// The refusal of a compression this program does not read, or "" when it reads it.
std::string CompressionRefusal(std::uint32_t compression, bool os2) {
  // Null means the compression is read; an empty name means it is refused but has no name to show.
  const char* name = nullptr;
  // The same number means different things in the two header families: 3 is refused here as
  // Huffman, while under the other headers it passes this check.
  if (os2) {
    if (compression == 3) name = "OS/2 Huffman 1D";
    if (compression == 4) name = "OS/2 RLE24";
    if (compression > 2 && name == nullptr) name = "";
  } else {
    if (compression == kBmpJpeg) name = "JPEG";
    if (compression == kBmpPng) name = "PNG";
    if (compression > kBmpAlphaBitfields) name = "";
  }
  if (name == nullptr) return "";
  std::string text = "BMP compression " + Number(compression);
  if (*name != '\0') text += std::string(" (") + name + ")";
  return text + " is not supported";
}

// A mask's set bits are one run (or none).
bool IsOneRun(std::uint32_t mask) {
  if (mask == 0) return true;
  // Moving the run down to bit 0 makes it 2^n - 1, which shares no bit with its successor. 0x03E0
  // becomes 0x1F, and 0x1F & 0x20 is 0; a mask of 5 leaves 5 & 6 = 4 and fails. A full 32-bit mask
  // wraps to 0 and passes.
  const std::uint32_t shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0;
}

const char* ChannelName(int c) { return c == 0 ? "red" : c == 1 ? "green" : "blue"; }

// One channel of a pixel through its mask: n bits become 0..255 by
// floor(v * 255 / (2^n - 1)) up to 8 bits, by their top 8 bits above.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
};

Channel ChannelOf(std::uint32_t mask) {
  Channel c;
  c.mask = mask;
  // countr_zero of 0 would be 32, too far to shift a 32-bit value, so an absent mask keeps shift
  // and bits at 0 and Extract gives 0 for it.
  if (mask == 0) return c;
  c.shift = std::countr_zero(mask);
  c.bits = std::popcount(mask);
  return c;
}

inline std::uint8_t Extract(const Channel& c, std::uint32_t pixel) {
  if (c.bits == 0) return 0;
  const std::uint32_t v = (pixel & c.mask) >> c.shift;
  // A 10-bit channel drops its lowest 2 bits, so 1023 becomes 255.
  if (c.bits > 8) return static_cast<std::uint8_t>(v >> (c.bits - 8));
  // Scaling by the largest value makes full intensity come out as 255, which a plain shift would
  // not. In 5 bits, 31 gives 255 and 16 gives 4080 / 31 = 131.
  return static_cast<std::uint8_t>(v * 255 / ((1u << c.bits) - 1));
}

std::uint64_t Stride(const BmpFacts& f) {
  // Counts in bits, so that pixels smaller than a byte work too, and rounds up to 4 bytes: 5
  // pixels of 4 bits are 20 bits and take 4 bytes, 3 pixels of 24 bits are 72 bits and take 12.
  return (static_cast<std::uint64_t>(f.width) * f.bits + 31) / 32 * 4;
}

// The file row holding picture row y (top first).
std::uint64_t FileRow(const BmpFacts& f, std::uint64_t y) {
  return f.height < 0 ? y : static_cast<std::uint64_t>(f.rows) - 1 - y;
}

bool SizePicture(const BmpFacts& f, SourceReader& reader, std::int64_t channels,
                 std::uint64_t* bytes) {
  const std::uint64_t expansion = BmpLayoutExpansion(f);
  const std::uint64_t length = SourceLength(reader);
  // The subtraction is unsigned and would wrap to a huge input if the pixels started past the end,
  // and the budget would then let nearly any size through.
  const std::uint64_t input = f.pixels_at < length ? length - f.pixels_at : 0;
  return PictureBytes(f.width, f.rows, channels, bytes) &&
         WithinDecodeBudget(*bytes, input, expansion);
}

PixelBuffer DecodeLowBits(SourceReader& reader, const BmpFacts& f) {
  std::uint64_t bytes = 0;
  if (!SizePicture(f, reader, 1, &bytes)) return {};
  const std::uint64_t stride = Stride(f);
  PixelBuffer out = ObtainBuffer(bytes);
  PixelBuffer row = ObtainBuffer(stride);
  if (out.empty() || row.empty()) return {};
  const auto width = static_cast<std::size_t>(f.width);
  const unsigned bits = f.bits;
  const unsigned mask = (1u << bits) - 1;
  for (std::uint64_t y = 0; y < static_cast<std::uint64_t>(f.rows); ++y) {
    // The row buffer is used again for each row, so without this a row cut short by the end of the
    // file would show pixels of the one before.
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    SourceSeek(reader, f.pixels_at + FileRow(f, y) * stride);
    SourceRead(reader, row.data(), row.size());
    std::uint8_t* to = out.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t bit = x * bits;
      // The leftmost pixel sits in the highest bits of a byte. With 2 bits per pixel, x = 5 starts
      // at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4. With 8 bits the shift is 0 and the byte
      // is taken whole.
      to[x] = static_cast<std::uint8_t>((row[bit / 8] >> (8 - bits - bit % 8)) & mask);
    }
  }
  return out;
}

PixelBuffer DecodeMasked(SourceReader& reader, const BmpFacts& f) {
  std::uint64_t bytes = 0;
  if (!SizePicture(f, reader, 3, &bytes)) return {};
  const std::uint64_t stride = Stride(f);
  PixelBuffer out = ObtainBuffer(bytes);
  PixelBuffer row = ObtainBuffer(stride);
  if (out.empty() || row.empty()) return {};
  const std::array<Channel, 3> channels = {ChannelOf(f.masks[0]), ChannelOf(f.masks[1]),
                                           ChannelOf(f.masks[2])};
  const auto width = static_cast<std::size_t>(f.width);
  const std::size_t step = f.bits / 8;
  for (std::uint64_t y = 0; y < static_cast<std::uint64_t>(f.rows); ++y) {
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    SourceSeek(reader, f.pixels_at + FileRow(f, y) * stride);
    SourceRead(reader, row.data(), row.size());
    std::uint8_t* to = out.data() + y * width * 3;
    const std::uint8_t* from = row.data();
    for (std::size_t x = 0; x < width; ++x, from += step, to += 3) {
      // A 3-byte pixel is put together from exactly its own bytes; a 4-byte load could run past
      // the end of the row buffer at the last pixel.
      const std::uint32_t pixel = step == 2   ? LoadLe16(from)
                                  : step == 3 ? LoadLe16(from) | (std::uint32_t{from[2]} << 16)
                                              : LoadLe32(from);
      to[0] = Extract(channels[0], pixel);
      to[1] = Extract(channels[1], pixel);
      to[2] = Extract(channels[2], pixel);
    }
  }
  return out;
}

// RLE8 and RLE4 from the pixel offset on. Rows are counted from the bottom;
// pixels past a row's end are dropped; what the data never sets stays 0.
PixelBuffer DecodeRle(SourceReader& reader, const BmpFacts& f) {
  std::uint64_t bytes = 0;
  if (!SizePicture(f, reader, 1, &bytes)) return {};
  PixelBuffer out = ObtainBuffer(bytes);
  if (out.empty()) return {};
  const bool nibbles = f.compression == kBmpRle4;
  const auto width = static_cast<std::uint64_t>(f.width);
  const auto rows = static_cast<std::uint64_t>(f.rows);
  std::uint64_t x = 0;
  std::uint64_t r = 0;  // file row, 0 at the bottom
  // x goes on counting past the row's end, but nothing is stored there. The caller must have r
  // below rows, or the row number would wrap; the while condition sees to that, as each change of
  // r goes straight back to it.
  auto put = [&](std::uint8_t v) {
    if (x < width) out[(rows - 1 - r) * width + x] = v;
    ++x;
  };
  SourceSeek(reader, f.pixels_at);
  // Filling a row does not move to the next one; only an end-of-row code or a move changes r.
  while (r < rows) {
    const int count = SourceByte(reader);
    const int value = SourceByte(reader);
    // SourceByte gives a negative value when the file has ended. The rows decoded so far are kept
    // and the picture still counts as decoded.
    if (count < 0 || value < 0) break;
    if (count > 0) {
      const auto v = static_cast<std::uint8_t>(value);
      for (int i = 0; i < count && x < width; ++i) {
        // An RLE4 run alternates the two halves of its byte, high half first: count 5 with value
        // 0x12 gives 1, 2, 1, 2, 1.
        put(nibbles ? static_cast<std::uint8_t>((i % 2 == 0) ? v >> 4 : v & 0x0F) : v);
      }
      continue;
    }
    if (value == 0) {  // end of the row
      x = 0;
      ++r;
      continue;
    }
    if (value == 1) break;  // end of the picture
    if (value == 2) {       // move right and up
      const int dx = SourceByte(reader);
      const int dy = SourceByte(reader);
      if (dx < 0 || dy < 0) break;
      // The move counts from the current pixel, and the skipped pixels keep index 0. Landing at or
      // above the top row ends the loop.
      x += static_cast<std::uint64_t>(dx);
      r += static_cast<std::uint64_t>(dy);
      continue;
    }
    // value literal pixels, their bytes padded to an even count.
    const auto n = static_cast<std::size_t>(value);
    const std::size_t data_bytes = nibbles ? (n + 1) / 2 : n;
    std::array<std::uint8_t, 256> literal{};
    const std::size_t got = SourceRead(reader, literal.data(), data_bytes);
    // A run cut short by the end of the file still gives the pixels it has: 5 RLE4 pixels need 3
    // bytes, and if 2 arrive, 4 pixels are set.
    const std::size_t pixels = nibbles ? std::min(n, got * 2) : got;
    for (std::size_t i = 0; i < pixels; ++i) {
      put(nibbles
              ? static_cast<std::uint8_t>(i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 0x0F)
              : literal[i]);
    }
    if (got < data_bytes) break;
    // Five RLE4 pixels take 3 bytes and so one byte of padding; three take 2 bytes and none.
    // Without the skip, the next pair would be read one byte off.
    if (data_bytes % 2 != 0) SourceSkip(reader, 1);
  }
  return out;
}

}  // namespace

// Works on the first held bytes of a file of length bytes. The facts are written only on kPass and
// the reason only on kFail, so a refused file leaves the caller's facts as they were.
int ReadBmpFacts(const std::uint8_t* first, std::size_t held, std::uint64_t length, BmpFacts* facts,
                 std::string* reason) {
  BmpFacts f;
  auto refuse = [&](std::string text) {
    *reason = std::move(text);
    return kFail;
  };
  // The 4 bytes after the file header are the header size, which decides how all the rest is read.
  if (held < kFileHeaderBytes + 4) return refuse("BMP: the file ends inside its header");
  f.header_bytes = LoadLe32(first + kHeaderSize);
  if (!IsKnownHeader(f.header_bytes)) {
    return refuse("BMP: an info header of " + Number(f.header_bytes) + " bytes is not supported");
  }
  const std::uint64_t header_end = kFileHeaderBytes + f.header_bytes;
  const bool core = f.header_bytes == kCoreBytes;
  const bool os2 = IsOs2(f.header_bytes);
  // A long header has to be in memory only up to kMasks + 16, but the file must be long enough to
  // contain all of it.
  if (held < std::min<std::uint64_t>(header_end, kMasks + 16) || length < header_end) {
    return refuse("BMP: the file ends inside its header");
  }
  std::uint32_t used = 0;
  if (core) {
    // Core sizes are unsigned 16-bit numbers, so the height cannot be negative and the rows are
    // bottom-up.
    f.width = LoadLe16(first + kCoreWidth);
    f.height = LoadLe16(first + kCoreHeight);
    f.bits = LoadLe16(first + kCoreBits);
    f.entry_bytes = 3;
  } else {
    f.width = static_cast<std::int32_t>(LoadLe32(first + kWidth));
    f.height = static_cast<std::int32_t>(LoadLe32(first + kHeight));
    f.bits = LoadLe16(first + kBits);
    // The short OS/2 header ends before these two fields; reading them would take palette or pixel
    // bytes for numbers. With used left at 0, the palette gets its full length.
    if (f.header_bytes > kBmpOs2ShortHeaderBytes) {
      f.compression = LoadLe32(first + kCompression);
      used = LoadLe32(first + kColoursUsed);
    }
  }
  f.rows = f.height < 0 ? -f.height : f.height;
  const std::string refusal = CompressionRefusal(f.compression, os2);
  if (!refusal.empty()) return refuse(refusal);

  const unsigned b = f.bits;
  if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) {
    return refuse("BMP: " + Number(b) + " bits per pixel is not supported");
  }
  const bool masked = f.compression == kBmpBitfields || f.compression == kBmpAlphaBitfields;
  const bool rle = f.compression == kBmpRle8 || f.compression == kBmpRle4;
  if ((f.compression == kBmpRle8 && b != 8) || (f.compression == kBmpRle4 && b != 4) ||
      (masked && b != 16 && b != 32)) {
    return refuse("BMP: compression " + Number(f.compression) + " with " + Number(b) +
                  " bits per pixel is not valid");
  }
  // DecodeRle counts rows from the bottom without looking at the sign of the height.
  if (rle && f.height < 0) {
    return refuse("BMP: RLE rows stored top first (a negative height) are not valid");
  }
  // These are the plain layouts that the row readers in formats/bmp/bmp.cpp handle. They skip the
  // two refusals below about the palette and the pixel offset, since those readers give black or 0
  // for what the file lacks.
  f.today = (core || f.header_bytes == kInfoBytes) && (b == 8 || b == 24 || b == 32) &&
            f.compression == kBmpRgb;

  f.palette_at = header_end;
  if (masked) {
    // After a 40-byte header the masks follow it: 3, or 4 with alpha.
    const std::size_t mask_bytes = f.compression == kBmpBitfields ? 12 : 16;
    // Longer headers contain the masks, so only here do they push the palette back: from 54 to 66
    // with three masks, to 70 with four.
    if (f.header_bytes == kInfoBytes) f.palette_at += mask_bytes;
    if (held < kMasks + 12 || length < std::max<std::uint64_t>(f.palette_at, kMasks + 12)) {
      return refuse("BMP: the file ends inside its header");
    }
    // An alpha mask is counted in the offsets but not read, as the output has no alpha.
    for (int c = 0; c < 3; ++c) f.masks[c] = LoadLe32(first + kMasks + 4 * c);
    for (int c = 0; c < 3; ++c) {
      if (!IsOneRun(f.masks[c])) {
        return refuse(std::string("BMP: the ") + ChannelName(c) + " mask's bits are not one run");
      }
    }
    for (int c = 0; c < 3; ++c) {
      for (int d = c + 1; d < 3; ++d) {
        if ((f.masks[c] & f.masks[d]) != 0) {
          return refuse(std::string("BMP: the ") + ChannelName(c) + " and " + ChannelName(d) +
                        " masks overlap");
        }
      }
    }
  } else if (b == 16) {
    // Without masks of its own, a 16-bit pixel has 5 bits per channel with red highest, and the
    // top bit is ignored.
    f.masks = {0x7C00, 0x03E0, 0x001F};
  } else if (b == 24 || b == 32) {
    // Read as a little-endian number, the bytes blue, green, red put red in the highest of the
    // three, so DecodeMasked needs no separate path for these pixels.
    f.masks = {0xFF0000, 0x00FF00, 0x0000FF};
  }

  const std::uint64_t offset = LoadLe32(first + kPixelOffset);
  if (b <= 8) {
    const std::size_t most = std::size_t{1} << b;
    // For 4 bits the most is 16: a used count of 10 gives 10 entries, while 0 or 20 gives 16.
    f.palette_entries = core || used == 0 || used > most ? most : used;
    // A core palette is as long as the pixel offset leaves room for.
    if (core && offset >= f.palette_at && offset < length) {
      // A palette at 26 with pixels at 32 leaves 6 bytes, which is 2 entries of 3 bytes.
      f.palette_entries =
          std::min<std::uint64_t>(f.palette_entries, (offset - f.palette_at) / f.entry_bytes);
    }
    if (!f.today && f.palette_at + f.palette_entries * f.entry_bytes > length) {
      return refuse("BMP: the palette of " + Number(f.palette_entries) +
                    (f.palette_entries == 1 ? " entry" : " entries") + " does not fit in the file");
    }
  }
  const std::uint64_t palette_end = f.palette_at + f.palette_entries * f.entry_bytes;
  // A plain layout with such an offset is not refused; its rows are taken to start at palette_end.
  if (!f.today && offset >= length) {
    return refuse("BMP: the pixel data offset " + Number(offset) + " is at or past the end (" +
                  Number(length) + " bytes)");
  }
  // An offset before the palette's end puts the rows right after what was read.
  f.pixels_at = offset >= palette_end && offset < length ? offset : palette_end;
  *facts = f;
  return kPass;
}

bool IsBmpNewLayout(const BmpFacts& facts) { return !facts.today; }

std::uint64_t BmpLayoutExpansion(const BmpFacts& facts) {
  if (facts.compression == kBmpRle8 || facts.compression == kBmpRle4) return kRleExpansion;
  return facts.bits <= 8 ? kLowBitsExpansion : kMaskedExpansion;
}

void ReadBmpPaletteOf(SourceReader& reader, const BmpFacts& facts, Palette* palette) {
  palette->fill(0);
  std::array<std::uint8_t, 256 * 4> disk{};
  // Keeps the read within disk and the writes within the palette, whatever count the facts carry.
  const std::size_t entries = std::min<std::size_t>(facts.palette_entries, 256);
  SourceSeek(reader, facts.palette_at);
  SourceRead(reader, disk.data(), entries * facts.entry_bytes);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* entry = disk.data() + i * facts.entry_bytes;
    (*palette)[3 * i] = entry[2];
    (*palette)[3 * i + 1] = entry[1];
    (*palette)[3 * i + 2] = entry[0];
  }
}

PixelBuffer DecodeBmpLayout(SourceReader& reader, const BmpFacts& facts) {
  // This test must come before the one on bits: run-length pictures have 4 or 8 bits and would
  // otherwise be unpacked as plain rows.
  if (facts.compression == kBmpRle8 || facts.compression == kBmpRle4) {
    return DecodeRle(reader, facts);
  }
  if (facts.bits <= 8) return DecodeLowBits(reader, facts);
  return DecodeMasked(reader, facts);
}
