/*
 * Recognises TGA files from their header alone and decodes them to palette indices or RGB, top row
 * first. ReadLayout turns the header bytes into a Layout of checked sizes and offsets; IsTgaHeader
 * and DecodeTga both rely on it, so they accept the same headers. DecodeTga then reads the map if
 * the picture is indexed, and passes each stored pixel through PutPixel, which converts it, to the
 * place Placer gives. The reader's position is shared state, so each stage seeks before it reads.
 */
#include "formats/tga/tga.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/buffer.h"
#include "formats/bytes.h"

namespace {

constexpr std::uint8_t kMapped = 1;
constexpr std::uint8_t kTruecolour = 2;
constexpr std::uint8_t kGrey = 3;
constexpr std::uint8_t kRunLength = 8;  // added to the three types above

constexpr std::uint8_t kRunPacket = 0x80;
constexpr std::uint8_t kPacketCount = 0x7F;

constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";  // and its '\0'
constexpr std::size_t kFooterSignatureBytes = sizeof kFooterSignature;

bool IsTruecolourDepth(unsigned bits) {
  return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

std::size_t BytesOf(unsigned bits) { return (bits + 7) / 8; }

// A 5-bit channel at 8 bits: floor(v * 255 / 31).
std::uint8_t Scale5(unsigned v) { return static_cast<std::uint8_t>(v * 255 / 31); }

// Red, green, blue of one stored truecolour pixel (or map entry) of `bits`.
void ToRgb(const std::uint8_t* p, unsigned bits, std::uint8_t* rgb) {
  if (bits <= 16) {
    // The masks drop bit 15: 0x7C00 gives red 31, which scales to 255, with green and blue 0.
    const unsigned v = LoadLe16(p);
    rgb[0] = Scale5((v >> 10) & 31);
    rgb[1] = Scale5((v >> 5) & 31);
    rgb[2] = Scale5(v & 31);
    return;
  }
  rgb[0] = p[2];
  rgb[1] = p[1];
  rgb[2] = p[0];
}

struct Layout {
  unsigned type = 0;  // 1, 2 or 3, run-length or not
  bool run_length = false;
  unsigned pixel_bits = 0;
  std::size_t pixel_bytes = 0;
  std::size_t map_offset = 0;
  std::size_t map_entries = 0;
  unsigned map_bits = 0;
  std::size_t pixels_offset = 0;
};

// The header's facts, or false when they do not hold together in a file of
// `length` bytes.
bool ReadLayout(const std::uint8_t* h, std::size_t held, std::uint64_t length, Layout* layout) {
  if (held < kTgaHeaderBytes) return false;
  const unsigned map_type = h[kTgaMapType];
  const unsigned image_type = h[kTgaImageType];
  const unsigned bits = h[kTgaPixelBits];
  if (map_type > 1) return false;
  // Type 10 becomes run-length type 2. Type 8 is not above kRunLength and stays 8, and 12 becomes
  // 4, so both fall to the default and are refused.
  layout->run_length = image_type > kRunLength;
  layout->type = layout->run_length ? image_type - kRunLength : image_type;
  switch (layout->type) {
    case kMapped:
      if (map_type != 1 || bits != 8) return false;
      break;
    case kTruecolour:
      if (!IsTruecolourDepth(bits)) return false;
      break;
    case kGrey:
      if (bits != 8 && bits != 16) return false;
      break;
    default:
      return false;
  }
  if (LoadLe16(h + kTgaWidth) < 1 || LoadLe16(h + kTgaHeight) < 1) return false;
  if ((h[kTgaDescriptor] & kTgaInterleave) != 0) return false;
  layout->pixel_bits = bits;
  layout->pixel_bytes = BytesOf(bits);
  layout->map_offset = kTgaHeaderBytes + h[kTgaIdLength];
  std::size_t map_bytes = 0;
  // A truecolour or grey picture may carry a map too; it is checked and its size counted, since
  // the pixels come after it.
  if (map_type == 1) {
    layout->map_entries = LoadLe16(h + kTgaMapLength);
    layout->map_bits = h[kTgaMapEntryBits];
    if (layout->map_entries < 1 || !IsTruecolourDepth(layout->map_bits)) return false;
    map_bytes = layout->map_entries * BytesOf(layout->map_bits);
  }
  layout->pixels_offset = layout->map_offset + map_bytes;
  // 256 map entries of 24 bits and no ID field put the pixels at 18 + 768 = 786. Holding this
  // within length lets DecodeTga subtract the offset without wrapping.
  return layout->pixels_offset <= length;
}

// Entry v of the picture's palette is the map's entry v - first; black
// outside the map. The map is read from the reader's position.
void ReadMap(SourceReader& reader, const Layout& layout, unsigned first, Palette* palette) {
  palette->fill(0);
  const std::size_t entry_bytes = BytesOf(layout.map_bits);
  std::array<std::uint8_t, 4> entry{};
  // Stops at the palette's end: with first 250 and ten entries, six are stored, as 250 to 255. The
  // position may then be inside the map, so the caller seeks to the pixels itself.
  for (std::size_t i = 0; i < layout.map_entries && first + i < 256; ++i) {
    SourceRead(reader, entry.data(), entry_bytes);
    ToRgb(entry.data(), layout.map_bits, palette->data() + 3 * (first + i));
  }
}

// Puts the stored pixels, in file order, where the origin bits place them.
struct Placer {
  std::uint8_t* out = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t channels = 0;
  bool right_to_left = false;
  bool top_first = false;
  std::size_t row = 0;  // in file order
  std::size_t column = 0;

  // Must be called at most width * height times, or height - 1 - row wraps. In a 3 by 2 picture
  // stored bottom row first, left to right, the first pixel goes to y 1, x 0 and the fourth to y
  // 0, x 0.
  std::uint8_t* Next() {
    const std::size_t y = top_first ? row : height - 1 - row;
    const std::size_t x = right_to_left ? width - 1 - column : column;
    if (++column == width) {
      column = 0;
      ++row;
    }
    return out + (y * width + x) * channels;
  }
};

void PutPixel(const std::uint8_t* p, const Layout& layout, std::uint8_t* out) {
  if (layout.type == kMapped) {
    out[0] = p[0];
  } else if (layout.type == kGrey) {
    out[0] = out[1] = out[2] = p[0];  // a 16-bit grey pixel's second byte is alpha
  } else {
    ToRgb(p, layout.pixel_bits, out);
  }
}

}  // namespace

int IsTgaHeader(const std::uint8_t* first, std::size_t held, std::uint64_t length) {
  Layout layout;
  return ReadLayout(first, held, length, &layout) ? kPass : kFail;
}

int HasTgaFooter(SourceReader& reader) {
  const std::uint64_t length = SourceLength(reader);
  // Asks for room for a header and a whole footer, 44 bytes, which also keeps the subtraction
  // below from wrapping.
  if (length < kTgaHeaderBytes + kTgaFooterBytes) return kFail;
  std::array<std::uint8_t, kFooterSignatureBytes> tail{};
  SourceSeek(reader, length - kFooterSignatureBytes);
  if (SourceRead(reader, tail.data(), tail.size()) != tail.size()) return kFail;
  return std::memcmp(tail.data(), kFooterSignature, kFooterSignatureBytes) == 0 ? kPass : kFail;
}

int DecodeTga(SourceReader& reader, TgaPicture* picture) {
  // Cleared first and set again only at the end, so every kFail return leaves pixels empty.
  picture->pixels.clear();
  TgaHeader header;
  SourceSeek(reader, 0);
  const std::size_t held = SourceRead(reader, header.bytes.data(), header.bytes.size());
  const std::uint64_t length = SourceLength(reader);
  Layout layout;
  const std::uint8_t* h = header.bytes.data();
  if (!ReadLayout(h, held, length, &layout)) return kFail;
  const std::size_t width = LoadLe16(h + kTgaWidth);
  const std::size_t height = LoadLe16(h + kTgaHeight);
  const std::size_t channels = layout.type == kMapped ? 1 : 3;
  std::uint64_t bytes = 0;
  if (!PictureBytes(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height),
                    static_cast<std::int64_t>(channels), &bytes) ||
      !WithinDecodeBudget(bytes, length - layout.pixels_offset, kTgaExpansion)) {
    return kFail;
  }
  PixelBuffer out = ObtainBuffer(bytes);
  if (out.empty()) return kFail;
  picture->width = static_cast<std::int32_t>(width);
  picture->height = static_cast<std::int32_t>(height);
  picture->indexed = layout.type == kMapped;
  if (picture->indexed) {
    SourceSeek(reader, layout.map_offset);
    ReadMap(reader, layout, LoadLe16(h + kTgaMapFirst), &picture->palette);
  }

  Placer place{out.data(),
               width,
               height,
               channels,
               (h[kTgaDescriptor] & kTgaRightToLeft) != 0,
               (h[kTgaDescriptor] & kTgaTopFirst) != 0};
  const std::size_t total = width * height;
  const std::size_t step = layout.pixel_bytes;
  std::array<std::uint8_t, 4> pixel{};
  // False for a pixel only partly there, so bytes left over from the one before are not mixed in.
  auto next_pixel = [&] { return SourceRead(reader, pixel.data(), step) == step; };
  SourceSeek(reader, layout.pixels_offset);
  std::size_t done = 0;
  // A pixel the file holds whole is placed; the first one it does not ends the picture.
  while (done < total) {
    if (!layout.run_length) {
      if (!next_pixel()) break;
      PutPixel(pixel.data(), layout, place.Next());
      ++done;
      continue;
    }
    const int packet = SourceByte(reader);
    if (packet < 0) break;
    // Cut to the pixels still wanted: packet byte 0x85 means 6, but with 3 left it counts 3. This
    // keeps Placer inside the picture when the last packet runs over.
    const std::size_t count =
        std::min<std::size_t>((static_cast<unsigned>(packet) & kPacketCount) + 1u, total - done);
    if ((packet & kRunPacket) != 0) {
      if (!next_pixel()) break;
      std::array<std::uint8_t, 3> value{};
      PutPixel(pixel.data(), layout, value.data());
      for (std::size_t i = 0; i < count; ++i) std::memcpy(place.Next(), value.data(), channels);
      done += count;
      continue;
    }
    std::size_t i = 0;
    // count is tested before reading, so a finished packet does not eat the next packet's first
    // byte.
    for (; i < count && next_pixel(); ++i, ++done) PutPixel(pixel.data(), layout, place.Next());
    if (i < count) break;
  }
  // A file that ends early arrives here too and gives kPass; bytes not reached stay as
  // ObtainBuffer gave them.
  picture->pixels = std::move(out);
  return kPass;
}
