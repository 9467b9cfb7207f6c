/*
 * Builds TGA and GIF files in memory from layout structs, field by field. MakeTga writes the
 * header, id, colour map and pixels, run-length packed for the higher image types, then an
 * optional footer. In MakeGif each image's indices go through PlainCodes, which packs codes with
 * BitWriter, and AppendSubBlocks, which cuts the bytes into blocks. Layout values are mostly
 * written as given; a GIF colour table of unsuitable size throws.
 */
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "testing/fixtures.h"

namespace {

void PutLe16At(Bytes& out, std::size_t at, int value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void AppendLe16(Bytes& out, int value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Bits packed least significant first, as GIF codes are.
struct BitWriter {
  Bytes bytes;
  std::uint32_t held = 0;
  int count = 0;
  void Put(unsigned code, int width) {
    // Fewer than 8 bits wait in held between calls, and a new code goes above them. Codes 4, 1, 5
    // at width 3 make 0x14C: the byte 0x4C is written and one bit stays for Flush. A code wider
    // than width would spill into the next one.
    held |= code << count;
    count += width;
    while (count >= 8) {
      bytes.push_back(static_cast<std::uint8_t>(held));
      held >>= 8;
      count -= 8;
    }
  }
  void Flush() {
    if (count > 0) bytes.push_back(static_cast<std::uint8_t>(held));
    held = 0;
    count = 0;
  }
};

int TableBits(const Bytes& table) {
  const std::size_t entries = table.size() / 3;
  // Starts at 1, so an empty or one-entry table fails the equality check below and throws.
  int bits = 1;
  while ((std::size_t{1} << bits) < entries) ++bits;
  if ((std::size_t{1} << bits) != entries || table.size() % 3 != 0 || bits > 8) {
    throw std::invalid_argument("a GIF colour table holds 2, 4 ... 256 entries");
  }
  return bits;
}

void AppendSubBlocks(Bytes& out, const Bytes& data) {
  // 300 bytes become blocks of 255 and 45; empty data leaves just the closing zero.
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<long>(at),
               data.begin() + static_cast<long>(at + n));
  }
  out.push_back(0);
}

// Plain codes: a clear code, then literals; a clear code again before the
// table would reach the next code width keeps every code code_size + 1 bits.
Bytes PlainCodes(const Bytes& indices, int code_size) {
  const unsigned clear = 1u << code_size;
  const int width = code_size + 1;
  // After a clear, the first literal adds no table entry and each later one adds one, starting at
  // clear + 2. With clear = 4, two literals leave the next free entry at 7, still below the 8 that
  // would widen the codes. The fallback of 1 avoids a remainder by zero when clear is 2.
  const std::size_t between = clear > 3 ? clear - 2 : 1;
  BitWriter w;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i % between == 0) w.Put(clear, width);
    w.Put(indices[i], width);
  }
  // clear + 1 is the end code; with no indices it is the only code written.
  w.Put(clear + 1, width);
  w.Flush();
  return w.bytes;
}

}  // namespace

Bytes MakeTga(const TgaLayout& layout) {
  Bytes out(18, 0);
  out[0] = static_cast<std::uint8_t>(layout.id.size());
  out[1] = static_cast<std::uint8_t>(layout.map_type);
  out[2] = static_cast<std::uint8_t>(layout.image_type);
  // Rounded up to whole bytes, so 15-bit entries take 2. A map_type of 1 needs map_bits above 0,
  // as the entry count is divided by this.
  const int map_entry_bytes = (layout.map_bits + 7) / 8;
  if (layout.map_type == 1) {
    PutLe16At(out, 3, layout.map_first);
    PutLe16At(out, 5, static_cast<int>(layout.map.size()) / map_entry_bytes);
    out[7] = static_cast<std::uint8_t>(layout.map_bits);
  }
  PutLe16At(out, 12, layout.width);
  PutLe16At(out, 14, layout.height);
  out[16] = static_cast<std::uint8_t>(layout.pixel_bits);
  out[17] = layout.descriptor;
  out.insert(out.end(), layout.id.begin(), layout.id.end());
  out.insert(out.end(), layout.map.begin(), layout.map.end());
  const std::size_t step = static_cast<std::size_t>(layout.pixel_bits + 7) / 8;
  const std::size_t count = layout.pixels.size() / step;
  auto same = [&](std::size_t a, std::size_t b) {
    return std::memcmp(&layout.pixels[a * step], &layout.pixels[b * step], step) == 0;
  };
  // Types below 9 store pixels as they are; the others get packets of at most 128 pixels, formed
  // without regard to row ends.
  if (layout.image_type < 9) {
    out.insert(out.end(), layout.pixels.begin(), layout.pixels.end());
  } else {
    std::size_t i = 0;
    while (i < count) {
      std::size_t run = 1;
      while (i + run < count && run < 128 && same(i, i + run)) ++run;
      if (run >= 2) {
        // The high bit marks a run and the low seven hold its length less one: 3 equal pixels give
        // 0x82, followed by the pixel once.
        out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
        out.insert(out.end(), layout.pixels.begin() + static_cast<long>(i * step),
                   layout.pixels.begin() + static_cast<long>((i + 1) * step));
        i += run;
        continue;
      }
      std::size_t raw = 1;
      // A raw packet stops before a pixel that equals its successor, leaving that pair to a run
      // packet. Pixels A B B B give 0x00 A, then 0x82 B.
      while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1))) {
        ++raw;
      }
      out.push_back(static_cast<std::uint8_t>(raw - 1));
      out.insert(out.end(), layout.pixels.begin() + static_cast<long>(i * step),
                 layout.pixels.begin() + static_cast<long>((i + raw) * step));
      i += raw;
    }
  }
  if (layout.footer) {
    out.insert(out.end(), 8, 0);  // no extension area, no developer directory
    const char signature[] = "TRUEVISION-XFILE.";
    // sizeof counts the terminating zero, which the TGA footer requires as its last byte.
    out.insert(out.end(), signature, signature + sizeof signature);
  }
  return out;
}

Bytes MakeGif(const GifLayout& layout) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  int screen_width = 1;
  int screen_height = 1;
  for (const GifImage& image : layout.images) {
    screen_width = std::max(screen_width, image.width);
    screen_height = std::max(screen_height, image.height);
  }
  AppendLe16(out, screen_width);
  AppendLe16(out, screen_height);
  if (layout.global_table.empty()) {
    out.push_back(0);
  } else {
    // The low three bits hold the table's bit count less one: 0 for 2 entries, 7 for 256.
    out.push_back(static_cast<std::uint8_t>(0x80 | 0x70 | (TableBits(layout.global_table) - 1)));
  }
  out.push_back(0);  // background
  out.push_back(0);  // aspect
  out.insert(out.end(), layout.global_table.begin(), layout.global_table.end());
  if (layout.comment) {
    out.insert(out.end(), {'!', 0xFE});
    AppendSubBlocks(out, {'h', 'i'});
  }
  for (const GifImage& image : layout.images) {
    out.push_back(',');
    AppendLe16(out, 0);
    AppendLe16(out, 0);
    AppendLe16(out, image.width);
    AppendLe16(out, image.height);
    // This only sets the flag. The indices are written in the order given, so an interlaced image
    // must supply its rows already in interlaced order.
    std::uint8_t flags = image.interlaced ? 0x40 : 0;
    if (!image.table.empty())
      flags |= static_cast<std::uint8_t>(0x80 | (TableBits(image.table) - 1));
    out.push_back(flags);
    out.insert(out.end(), image.table.begin(), image.table.end());
    out.push_back(static_cast<std::uint8_t>(image.code_size));
    // The code size byte above is written as given, while the codes are packed with at most 11,
    // keeping them within GIF's 12-bit limit.
    AppendSubBlocks(out, PlainCodes(image.indices, std::min(image.code_size, 11)));
  }
  out.push_back(';');
  return out;
}

Bytes MakeSmallGif() {
  GifLayout layout;
  layout.global_table = {0, 0, 0, 250, 120, 30};
  GifImage image;
  image.width = 1;
  image.height = 1;
  image.indices = {1};
  // GIF allows no code size below 2, even for this two-colour table.
  image.code_size = 2;
  layout.images = {image};
  return MakeGif(layout);
}

Bytes MakeSmallTga(int pixel_bits) {
  TgaLayout layout;
  layout.width = 1;
  layout.height = 1;
  layout.pixel_bits = pixel_bits;
  // One pixel of the depth's whole bytes, each 1; 24 bits gets distinct bytes instead, so swapped
  // channels would show.
  layout.pixels = Bytes(static_cast<std::size_t>((pixel_bits + 7) / 8), 1);
  if (pixel_bits == 24) layout.pixels = {1, 2, 3};
  return MakeTga(layout);
}
