#include "formats/png/png_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/diagnostics.h"
#include "formats/png/png_fast.h"
#include "formats/png/zlib_check.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace {

const Bytes kSignatureBytes = {137, 80, 78, 71, 13, 10, 26, 10};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One chunk: length, type, data, CRC over type and data.
Bytes Chunk(const char* type, const Bytes& data, std::uint32_t claimed_length) {
  Bytes out(8);
  out.reserve(8 + data.size() + 4);
  StoreBe32(out.data(), claimed_length);
  std::memcpy(out.data() + 4, type, 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  // Type and data are contiguous from offset 4, so one call covers both. The length field is left
  // out of the CRC, as PNG defines it.
  crc = crc32(crc, out.data() + 4, static_cast<uInt>(4 + data.size()));
  Bytes tail(4);
  StoreBe32(tail.data(), static_cast<std::uint32_t>(crc));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

Bytes Chunk(const char* type, const Bytes& data) {
  return Chunk(type, data, static_cast<std::uint32_t>(data.size()));
}

// The last three data bytes stay 0: compression, filter method and no interlacing. The chunk takes
// 8 + 13 + 4 = 25 bytes, which together with the 8 byte signature puts the next chunk at offset
// 33.
Bytes Ihdr(std::uint32_t width, std::uint32_t height, int depth, int color_type) {
  Bytes data(13, 0);
  StoreBe32(data.data(), width);
  StoreBe32(data.data() + 4, height);
  data[8] = static_cast<std::uint8_t>(depth);
  data[9] = static_cast<std::uint8_t>(color_type);
  return Chunk("IHDR", data);
}

// A zlib stream of `raw` (filter bytes included), as IDAT data.
Bytes Deflate(const Bytes& raw) {
  // compressBound gives the worst case, so the buffer is large enough for input that does not
  // shrink. compress then overwrites size with the real length, and the resize below cuts the
  // unused tail, which would otherwise count as data after the stream.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) {
    ADD_FAILURE() << "compress failed";
  }
  out.resize(size);
  return out;
}

// Deterministic samples that differ from pixel to pixel and channel to channel.
Bytes Pattern(std::size_t count, int seed) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i * 37 + seed * 11);
  return out;
}

// The chunk types of a file in order, as "IHDR gAMA PLTE ...".
std::string ChunkTypes(const Bytes& file) {
  std::string types;
  // Starts after the signature and steps over length, type, data and CRC, 12 bytes plus the data
  // length. The bound guarantees that the 8 byte chunk header can be read, but the length itself
  // is believed, so this suits well-formed files.
  for (std::size_t at = 8; at + 8 <= file.size(); at += 12 + LoadBe32(&file[at])) {
    if (!types.empty()) types += ' ';
    types.append(reinterpret_cast<const char*>(&file[at + 4]), 4);
  }
  return types;
}

// DecodePng's picture through a window of the file; every decode is also made
// by the conversion's entry on the whole file and, when it takes the file, by
// the libdeflate decoder, which must agree with it.
PixelBuffer Decode(const Bytes& file) {
  SourceReader window = ReaderFromBytes(file, ReaderPath::kWindow);
  PixelBuffer reference = DecodePng(window);
  SourceReader whole = ReaderFromBytes(file);
  EXPECT_EQ(DecodePngSource(whole), reference);
  PixelBuffer fast;
  if (DecodePngFast(file.data(), file.size(), &fast) == kPngFastDecoded) {
    EXPECT_EQ(fast, reference) << "the libdeflate decoder took a file DecodePng decodes otherwise";
    EXPECT_FALSE(fast.empty());
  }
  return reference;
}

bool FastTakes(const Bytes& file) {
  PixelBuffer picture;
  return DecodePngFast(file.data(), file.size(), &picture) == kPngFastDecoded;
}

// What the stored-row decoder hands over: every row once, in order, each
// pixel's red, green and blue gathered, and how many strips it took.
struct StoredRows {
  int result = kPngFastDeclined;
  std::size_t rows = 0;
  std::size_t strips = 0;
  Bytes rgb;
};

StoredRows DecodeStored(const Bytes& file, std::size_t width, std::size_t strip_pixels) {
  struct Seen {
    std::size_t width;
    StoredRows got;
  } seen{width, {}};
  const PngStoredRowSink sink = [](void* context, std::size_t first, std::size_t rows,
                                   const std::uint8_t* top, std::size_t stride, std::size_t step) {
    auto* s = static_cast<Seen*>(context);
    EXPECT_EQ(first, s->got.rows);
    s->got.rows = first + rows;
    ++s->got.strips;
    for (std::size_t y = 0; y < rows; ++y) {
      for (std::size_t x = 0; x < s->width; ++x) {
        const std::uint8_t* p = top + y * stride + x * step;
        s->got.rgb.insert(s->got.rgb.end(), p, p + 3);
      }
    }
  };
  seen.got.result = DecodePngFastStoredRows(file.data(), file.size(), strip_pixels, sink, &seen);
  return seen.got;
}

// Points the diagnostics at a temporary stream while it lives.
class CapturedDiagnostics {
 public:
  CapturedDiagnostics() : previous_(DiagnosticStream()), file_(std::tmpfile()) {
    SetDiagnosticStream(file_.get());
  }
  // The body runs before file_ is destroyed, so the diagnostics are already pointing elsewhere
  // when the temporary file is closed.
  ~CapturedDiagnostics() { SetDiagnosticStream(previous_); }
  CapturedDiagnostics(const CapturedDiagnostics&) = delete;
  CapturedDiagnostics& operator=(const CapturedDiagnostics&) = delete;
  std::string Text() const {
    const Bytes b = StreamContents(file_.get());
    return std::string(b.begin(), b.end());
  }

 private:
  std::FILE* previous_;
  UniqueFile file_;
};

Palette Filled(std::uint8_t value) {
  Palette p;
  p.fill(value);
  return p;
}

// ---- Header, probe --------------------------------------------------------

TEST(PngBytes, SwapBytes32ReversesTheFourBytes) {
  // The three values cover distinct bytes, a lone low byte that must reach the top, and a set sign
  // bit that must not smear, as it would with a signed right shift.
  EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
  EXPECT_EQ(SwapBytes32(0x000000FFu), 0xFF000000u);
  EXPECT_EQ(SwapBytes32(0x80000001u), 0x01000080u);
}

TEST(PngHeader, PrintsSevenLinesForTruecolour) {
  PngLayout layout;
  layout.width = 640;
  layout.height = 480;
  layout.samples = Bytes(640u * 480u * 3u, 7);
  SourceReader f = ReaderFromBytes(MakePng(layout));
  CapturedDiagnostics out;
  PngHeader header;
  ReadPngHeader(header, f);

  EXPECT_EQ(out.Text(),
            "PNGHEADER--------------\n"
            "ChankSize: 13\n"
            "ChankName: IHDR\n"
            "Width: 640\n"
            "Height: 480\n"
            "Depth: 8\n"
            "ColorType: 2\n");
  EXPECT_EQ(header.chunk_length, 13u);
  EXPECT_EQ(header.width, 640u);
  EXPECT_EQ(header.height, 480u);
  EXPECT_EQ(header.bytes[kPngBitDepth], 8);
  EXPECT_EQ(header.bytes[kPngColorType], kPngColorRgb);
  EXPECT_EQ(IsPng(header), kPass);
  EXPECT_EQ(SourceTell(f), 33u);
}

TEST(PngHeader, PrintsWhateverTheBytesHoldAndTheProbeFails) {
  Bytes file(33, 0);
  std::memcpy(file.data(), "BM", 2);
  StoreBe32(&file[kPngChunkLength], 0x01020304u);
  std::memcpy(&file[kPngChunkType], "abcd", 4);
  StoreBe32(&file[kPngWidth], 0xFFFFFFFFu);
  StoreBe32(&file[kPngHeight], 70000u);
  file[kPngBitDepth] = 200;
  file[kPngColorType] = 9;
  SourceReader f = ReaderFromBytes(file);
  CapturedDiagnostics out;
  PngHeader header;
  ReadPngHeader(header, f);

  EXPECT_EQ(out.Text(),
            "PNGHEADER--------------\n"
            "ChankSize: 16909060\n"
            "ChankName: abcd\n"
            "Width: 4294967295\n"
            "Height: 70000\n"
            "Depth: 200\n"
            "ColorType: 9\n");
  EXPECT_EQ(IsPng(header), kFail);
}

TEST(PngHeader, ProbeNeedsEveryByteOfTheSignature) {
  PngHeader header;
  std::copy(kSignatureBytes.begin(), kSignatureBytes.end(), header.bytes.begin());
  ASSERT_EQ(IsPng(header), kPass);
  // One bit is flipped in one byte at a time, on a fresh copy, so a probe that compares just part
  // of the signature fails for the byte it skips.
  for (std::size_t i = 0; i < kSignatureBytes.size(); ++i) {
    PngHeader changed = header;
    changed.bytes[i] ^= 0x20;
    EXPECT_EQ(IsPng(changed), kFail) << "byte " << i;
  }
}

// ---- Palette --------------------------------------------------------------

struct PaletteCase {
  std::string name;
  int entries;
  bool srgb;
  double gamma;
  bool text;
  std::string chunks_before;  // how the file starts
};

// Lets GoogleTest print a failing row by its name instead of as raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const PaletteCase& c) { return os << c.name; }

class PngPaletteFound : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(PngPaletteFound, CopiesTheEntriesAndZeroesTheRest) {
  const PaletteCase& c = GetParam();
  PngLayout layout;
  layout.width = 4;
  layout.height = 2;
  layout.color_type = kPngColorPalette;
  layout.palette = DistinctPalette();
  layout.palette_entries = c.entries;
  layout.srgb = c.srgb;
  layout.gamma = c.gamma;
  layout.text = c.text;
  for (int i = 0; i < 8; ++i) layout.samples.push_back(static_cast<std::uint8_t>(i % c.entries));
  const Bytes file = MakePng(layout);
  ASSERT_EQ(ChunkTypes(file).substr(0, c.chunks_before.size()), c.chunks_before);
  SourceReader f = ReaderFromBytes(file);
  SourceSeek(f, 33);

  CapturedDiagnostics out;
  Palette palette = Filled(0xEE);
  ASSERT_EQ(ReadPngPalette(palette, f), kPass);

  const std::size_t bytes = static_cast<std::size_t>(c.entries) * 3;
  EXPECT_EQ(out.Text(),
            "PNGPALETTE--------------\npalSize: " + std::to_string(bytes) + "\nchank: PLTE\n");
  for (std::size_t i = 0; i < kPaletteBytes; ++i) {
    const std::uint8_t expected = i < bytes ? layout.palette[i] : 0;
    ASSERT_EQ(palette[i], expected) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PngPaletteFound,
    ::testing::Values(PaletteCase{"SixteenRightAfterIhdr", 16, false, 0.0, false, "IHDR PLTE"},
                      PaletteCase{"AfterSrgbGamaAndText", 16, true, 0.45455, true,
                                  "IHDR gAMA sRGB tEXt PLTE"},
                      PaletteCase{"AfterText", 2, false, 0.0, true, "IHDR tEXt PLTE"},
                      PaletteCase{"Exactly768Bytes", 256, false, 0.0, false, "IHDR PLTE"}),
    [](const auto& row) { return row.param.name; });

// A palette with a guard right behind it: a copy past 768 bytes lands in the guard.
struct GuardedPalette {
  Palette palette{};
  std::array<std::uint8_t, 64> guard{};
};

TEST(PngPalette, NeverStoresMoreThan768Bytes) {
  struct Case {
    const char* name;
    std::uint32_t claimed;
    std::size_t present;
  };
  for (const Case& c : {Case{"LongerChunk", 800, 800}, Case{"HugeLengthShortFile", 0xFFFFFFFFu, 10},
                        Case{"MaxLength", 0x7FFFFFFFu, 900}}) {
    SCOPED_TRACE(c.name);
    Bytes file = Concat({kSignatureBytes, Ihdr(2, 2, 8, kPngColorPalette),
                         Chunk("PLTE", Bytes(c.present, 0x5A), c.claimed)});
    if (c.present < c.claimed) file.resize(file.size() - 4);  // the file ends inside the data
    SourceReader f = ReaderFromBytes(file);
    SourceSeek(f, 33);
    GuardedPalette g;
    g.palette.fill(0xEE);
    g.guard.fill(0xC3);
    CapturedDiagnostics out;
    ASSERT_EQ(ReadPngPalette(g.palette, f), kPass);

    EXPECT_EQ(out.Text(), "PNGPALETTE--------------\npalSize: " + std::to_string(c.claimed) +
                              "\nchank: PLTE\n");
    for (std::size_t i = 0; i < kPaletteBytes; ++i) {
      // Bytes the file does not hold come out as 0, like the entries after a short chunk.
      ASSERT_EQ(g.palette[i], i < c.present ? 0x5A : 0) << "byte " << i;
    }
    for (std::uint8_t b : g.guard) ASSERT_EQ(b, 0xC3);
  }
}

TEST(PngPalette, NoPlteBeforeImageDataLeavesThePaletteAlone) {
  const Bytes head = Concat({kSignatureBytes, Ihdr(1, 1, 8, kPngColorPalette)});
  const Bytes plte = Chunk("PLTE", {1, 2, 3});
  const Bytes idat = Chunk("IDAT", Deflate({0, 0}));
  const Bytes iend = Chunk("IEND", {});
  struct Case {
    const char* name;
    Bytes file;
  };
  const std::vector<Case> cases = {
      {"PlteAfterIdat", Concat({head, idat, plte, iend})},
      {"PlteAfterIend", Concat({head, iend, plte})},
      {"FileEndsAfterIhdr", head},
      {"FileEndsInsideChunkHeader", Concat({head, Bytes{0, 0, 0}})},
      {"ChunkReachesPastTheEnd", Concat({head, Chunk("tEXt", {'a'}, 1000), plte})},
      {"LengthAbove31Bits", Concat({head, Chunk("tEXt", {}, 0x80000000u), plte})},
      {"TypeNotLetters", Concat({head, Chunk("t3Xt", {'a'}), plte})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceReader f = ReaderFromBytes(c.file);
    SourceSeek(f, 33);
    CapturedDiagnostics out;
    Palette palette = Filled(0xEE);
    EXPECT_EQ(ReadPngPalette(palette, f), kFail);
    EXPECT_EQ(palette, Filled(0xEE));
    EXPECT_EQ(out.Text(), "");
  }
}

TEST(PngPalette, WalksPastManyEmptyChunks) {
  Bytes file = Concat({kSignatureBytes, Ihdr(1, 1, 8, kPngColorPalette)});
  const Bytes empty = Chunk("quIk", {});
  for (int i = 0; i < 1000; ++i) file.insert(file.end(), empty.begin(), empty.end());
  file = Concat({file, Chunk("PLTE", {9, 8, 7})});
  SourceReader f = ReaderFromBytes(file);
  SourceSeek(f, 33);
  CapturedDiagnostics out;
  Palette palette = Filled(0xEE);
  ASSERT_EQ(ReadPngPalette(palette, f), kPass);
  EXPECT_EQ(palette[0], 9);
  EXPECT_EQ(palette[2], 7);
  EXPECT_EQ(palette[3], 0);
}

// ---- Decoding -------------------------------------------------------------

struct DecodeCase {
  std::string name;
  int color_type;
  int bit_depth;
  int width;
  int height;
};

std::ostream& operator<<(std::ostream& os, const DecodeCase& c) { return os << c.name; }

int StoredSamples(int color_type) {
  switch (color_type) {
    case kPngColorGray:
    case kPngColorPalette:
      return 1;
    case kPngColorGrayAlpha:
      return 2;
    case kPngColorRgb:
      return 3;
    default:
      return 4;
  }
}

// The picture DecodePng must return for stored samples: indices as stored,
// grey as red = green = blue, low grey depths scaled to 0..255, the high byte
// of 16-bit samples, alpha dropped.
Bytes Expected(const DecodeCase& c, const Bytes& stored) {
  const int samples = StoredSamples(c.color_type);
  const int sample_bytes = c.bit_depth == 16 ? 2 : 1;
  const bool grey = c.color_type == kPngColorGray || c.color_type == kPngColorGrayAlpha;
  const int top = (1 << std::min(c.bit_depth, 8)) - 1;
  Bytes out;
  const std::size_t pixels = static_cast<std::size_t>(c.width) * c.height;
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::uint8_t* pixel = &stored[p * samples * sample_bytes];
    if (c.color_type == kPngColorPalette) {
      out.push_back(pixel[0]);
    } else if (grey) {
      const auto v = static_cast<std::uint8_t>(pixel[0] * 255 / top);
      out.insert(out.end(), {v, v, v});
    } else {
      for (int s = 0; s < 3; ++s) out.push_back(pixel[s * sample_bytes]);
    }
  }
  return out;
}

PngLayout LayoutFor(const DecodeCase& c, bool interlaced) {
  PngLayout layout;
  layout.width = c.width;
  layout.height = c.height;
  layout.color_type = c.color_type;
  layout.bit_depth = c.bit_depth;
  layout.interlaced = interlaced;
  layout.palette = DistinctPalette();
  layout.palette_entries = std::min(256, 1 << c.bit_depth);
  const std::size_t count = static_cast<std::size_t>(c.width) * c.height *
                            StoredSamples(c.color_type) * (c.bit_depth == 16 ? 2 : 1);
  layout.samples = Pattern(count, c.width);
  // Depths below 8: one value a byte, within the depth.
  if (c.bit_depth < 8) {
    for (std::uint8_t& v : layout.samples) v &= static_cast<std::uint8_t>((1 << c.bit_depth) - 1);
  }
  return layout;
}

class PngDecodeKinds : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PngDecodeKinds, PlainAndInterlacedGiveTheStoredPicture) {
  const DecodeCase& c = GetParam();
  const PngLayout plain = LayoutFor(c, false);
  const Bytes expected = Expected(c, plain.samples);
  EXPECT_EQ(Decode(MakePng(plain)), expected);
  EXPECT_EQ(Decode(MakePng(LayoutFor(c, true))), expected);
  // The libdeflate decoder takes every kind, plain and interlaced.
  EXPECT_TRUE(FastTakes(MakePng(plain)));
  EXPECT_TRUE(FastTakes(MakePng(LayoutFor(c, true))));
  // Its stored rows are handed over for plain 8-bit RGB and RGBA alone, with
  // the same colours; any other kind is declined before a row is.
  const bool stored_kind =
      c.bit_depth == 8 && (c.color_type == kPngColorRgb || c.color_type == kPngColorRgbAlpha);
  const StoredRows stored = DecodeStored(MakePng(plain), static_cast<std::size_t>(c.width), 64);
  EXPECT_EQ(stored.result, stored_kind ? kPngFastDecoded : kPngFastDeclined);
  if (stored_kind) {
    EXPECT_EQ(stored.rows, static_cast<std::size_t>(c.height));
    EXPECT_EQ(stored.rgb, expected);
  } else {
    EXPECT_EQ(stored.strips, 0u);
  }
  EXPECT_EQ(DecodeStored(MakePng(LayoutFor(c, true)), static_cast<std::size_t>(c.width), 64).strips,
            0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngDecodeKinds,
                         ::testing::Values(DecodeCase{"Palette8", kPngColorPalette, 8, 13, 11},
                                           DecodeCase{"Rgb8", kPngColorRgb, 8, 13, 11},
                                           DecodeCase{"Rgb16", kPngColorRgb, 16, 9, 10},
                                           DecodeCase{"RgbAlpha8", kPngColorRgbAlpha, 8, 13, 11},
                                           DecodeCase{"RgbAlpha16", kPngColorRgbAlpha, 16, 7, 3},
                                           DecodeCase{"Palette1", kPngColorPalette, 1, 13, 11},
                                           DecodeCase{"Palette2", kPngColorPalette, 2, 9, 5},
                                           DecodeCase{"Palette4", kPngColorPalette, 4, 17, 9},
                                           DecodeCase{"Grey1", kPngColorGray, 1, 19, 11},
                                           DecodeCase{"Grey2", kPngColorGray, 2, 13, 7},
                                           DecodeCase{"Grey4", kPngColorGray, 4, 11, 13},
                                           DecodeCase{"Grey8", kPngColorGray, 8, 13, 11},
                                           DecodeCase{"Grey16", kPngColorGray, 16, 9, 10},
                                           DecodeCase{"GreyAlpha8", kPngColorGrayAlpha, 8, 13, 11},
                                           DecodeCase{"GreyAlpha16", kPngColorGrayAlpha, 16, 7, 3},
                                           DecodeCase{"OnePixel", kPngColorRgb, 8, 1, 1},
                                           DecodeCase{"OneGreyBit", kPngColorGray, 1, 1, 1},
                                           DecodeCase{"OneTallColumn", kPngColorRgbAlpha, 8, 1,
                                                      40}),
                         [](const auto& row) { return row.param.name; });

// The rows handed over while decoding: every row once, in order, in strips
// of the size asked for (a plain picture's; an interlaced one's at the end in
// one), the same pixels as the picture.
struct StripCase {
  const char* name;
  int color_type;
  int width;
  int height;
  std::size_t strip_pixels;
  bool interlaced;
  std::size_t strips;  // how many the sink gets
};

class PngRowStrips : public ::testing::TestWithParam<StripCase> {};

TEST_P(PngRowStrips, EveryRowIsHandedOverOnceInOrder) {
  const StripCase& c = GetParam();
  const DecodeCase kind{c.name, c.color_type, 8, c.width, c.height};
  const Bytes file = MakePng(LayoutFor(kind, c.interlaced));
  struct Seen {
    std::size_t next_row = 0;
    std::size_t strips = 0;
    std::size_t row_bytes = 0;
    Bytes pixels;
  } seen;
  seen.row_bytes = static_cast<std::size_t>(c.width) * 3;
  const PngRowSink sink = [](void* context, std::size_t first, std::size_t rows,
                             const std::uint8_t* pixels) {
    auto* s = static_cast<Seen*>(context);
    EXPECT_EQ(first, s->next_row);
    s->next_row = first + rows;
    ++s->strips;
    s->pixels.insert(s->pixels.end(), pixels, pixels + rows * s->row_bytes);
  };
  PixelBuffer picture;
  ASSERT_EQ(DecodePngFastRows(file.data(), file.size(), c.strip_pixels, sink, &seen, &picture),
            kPngFastDecoded);
  EXPECT_EQ(seen.next_row, static_cast<std::size_t>(c.height));
  EXPECT_EQ(seen.strips, c.strips);
  EXPECT_EQ(picture, seen.pixels);
  EXPECT_EQ(picture, Decode(file));
  if (!c.interlaced) {
    // The stored rows come in the same strips.
    const StoredRows stored = DecodeStored(file, static_cast<std::size_t>(c.width), c.strip_pixels);
    EXPECT_EQ(stored.result, kPngFastDecoded);
    EXPECT_EQ(stored.strips, c.strips);
    EXPECT_EQ(stored.rgb, seen.pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Strips, PngRowStrips,
    ::testing::Values(StripCase{"RowAtATime", kPngColorRgb, 13, 11, 1, false, 11},
                      StripCase{"ThreeRowsLastShort", kPngColorRgbAlpha, 10, 11, 30, false, 4},
                      StripCase{"ExactStrips", kPngColorRgb, 10, 12, 40, false, 3},
                      StripCase{"OneStripForAll", kPngColorRgb, 7, 5, 1000, false, 1},
                      StripCase{"OneRow", kPngColorRgb, 9, 1, 9, false, 1},
                      StripCase{"InterlacedAtTheEnd", kPngColorRgb, 13, 11, 13, true, 1}),
    [](const auto& row) { return std::string(row.param.name); });

// Tells cutting from rounding. Scaling 0x12AB, 0x00FF and 0xFF00 to 8 bits with rounding would
// give 0x13, 0x01 and 0xFE, whereas keeping the high byte gives 0x12, 0x00 and 0xFF.
TEST(PngDecode, SixteenBitSamplesKeepTheirHighByte) {
  PngLayout layout;
  layout.width = 1;
  layout.height = 1;
  layout.bit_depth = 16;
  layout.samples = {0x12, 0xAB, 0x00, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(Decode(MakePng(layout)), (Bytes{0x12, 0x00, 0xFF}));
}

TEST(PngDecode, AlphaIsDroppedUnblended) {
  PngLayout layout;
  layout.width = 2;
  layout.height = 1;
  layout.color_type = kPngColorRgbAlpha;
  // One pixel is fully transparent and one half transparent. Blending or premultiplying would
  // change the colours of both, so the untouched 10, 20, 30 and 40, 50, 60 show that alpha is
  // discarded.
  layout.samples = {10, 20, 30, 0, 40, 50, 60, 128};
  EXPECT_EQ(Decode(MakePng(layout)), (Bytes{10, 20, 30, 40, 50, 60}));
}

// Colour space chunks must not trigger a conversion. The samples include mid tones such as 64 and
// 128, because 0 and 255 map to themselves under a gamma curve and would hide one.
TEST(PngDecode, GammaTagsLeaveSamplesAsStored) {
  struct Case {
    const char* name;
    bool srgb;
    double gamma;
  };
  const Bytes stored = {0, 1, 64, 128, 254, 255};
  for (const Case& c :
       {Case{"Srgb", true, 0.0}, Case{"Gama045455", false, 0.45455}, Case{"Gama05", false, 0.5},
        Case{"SrgbAndGama", true, 0.45455}, Case{"Gama22", false, 2.2}}) {
    SCOPED_TRACE(c.name);
    for (int color_type : {kPngColorRgb, kPngColorRgbAlpha}) {
      PngLayout layout;
      layout.width = 2;
      layout.height = 1;
      layout.color_type = color_type;
      layout.srgb = c.srgb;
      layout.gamma = c.gamma;
      layout.samples = stored;
      // The same six colour values as in stored, with an alpha of 200 after each triple, so one
      // expected picture fits both colour types.
      if (color_type == kPngColorRgbAlpha) layout.samples = {0, 1, 64, 200, 128, 254, 255, 200};
      const Bytes file = MakePng(layout);
      const std::string types = ChunkTypes(file);
      ASSERT_EQ(types.find("sRGB") != std::string::npos, c.srgb) << types;
      ASSERT_EQ(types.find("gAMA") != std::string::npos, c.gamma > 0.0) << types;
      EXPECT_EQ(Decode(file), stored) << "colour type " << color_type;
    }
  }
}

TEST(PngDecode, PaletteAfterAncillaryChunksStillDecodes) {
  PngLayout layout;
  layout.width = 3;
  layout.height = 1;
  layout.color_type = kPngColorPalette;
  layout.palette = DistinctPalette();
  layout.palette_entries = 16;
  layout.srgb = true;
  layout.gamma = 0.45455;
  layout.text = true;
  layout.samples = {15, 0, 7};
  EXPECT_EQ(Decode(MakePng(layout)), layout.samples);
}

// The tRNS entry names exactly the colour of the first pixel, 10, 20, 30. Were it applied, that
// pixel would gain an alpha value; the picture must still come out as plain RGB. Malformed profile
// and text chunks must not make the decode fail either.
TEST(PngDecode, SkipsChunksItHasNoUseFor) {
  // Chunks libpng would otherwise parse, some of them malformed, and an unknown one.
  const Bytes pixels = {0, 10, 20, 30, 40, 50, 60};  // filter byte, two pixels
  const Bytes file =
      Concat({kSignatureBytes, Ihdr(2, 1, 8, kPngColorRgb), Chunk("iCCP", {'x', 0, 0, 1, 2, 3}),
              Chunk("zTXt", {'k', 0, 0, 9, 9}), Chunk("sPLT", {'p', 0, 8}),
              Chunk("tRNS", {0, 10, 0, 20, 0, 30}), Chunk("cHRM", {1}), Chunk("quRk", {1, 2}),
              Chunk("IDAT", Deflate(pixels)), Chunk("tEXt", {'a', 0, 'b'}), Chunk("IEND", {})});
  EXPECT_EQ(Decode(file), (Bytes{10, 20, 30, 40, 50, 60}));
}

// Low grey depths reach 0..255 by repeating their bits; the top value is white.
TEST(PngDecode, LowGreyDepthsScaleByRepeatingTheirBits) {
  struct Case {
    const char* name;
    int depth;
    Bytes stored;
    Bytes grey;
  };
  for (const Case& c :
       {Case{"OneBit", 1, {0, 1}, {0, 255}}, Case{"TwoBits", 2, {0, 1, 2, 3}, {0, 85, 170, 255}},
        Case{"FourBits", 4, {0, 1, 14, 15}, {0, 17, 238, 255}}}) {
    SCOPED_TRACE(c.name);
    PngLayout layout;
    layout.width = static_cast<int>(c.stored.size());
    layout.height = 1;
    layout.color_type = kPngColorGray;
    layout.bit_depth = c.depth;
    layout.samples = c.stored;
    Bytes rgb;
    for (std::uint8_t v : c.grey) rgb.insert(rgb.end(), {v, v, v});
    EXPECT_EQ(Decode(MakePng(layout)), rgb);
  }
}

// Colour types and depths the format does not define.
TEST(PngDecode, RefusesUndefinedTypesAndDepths) {
  struct Case {
    const char* name;
    int depth;
    int color_type;
  };
  for (const Case& c : {Case{"Depth3", 3, kPngColorGray}, Case{"Palette16", 16, kPngColorPalette},
                        Case{"Rgb4", 4, kPngColorRgb}, Case{"GreyAlpha4", 4, kPngColorGrayAlpha},
                        Case{"ColourType5", 8, 5}}) {
    SCOPED_TRACE(c.name);
    const Bytes file =
        Concat({kSignatureBytes, Ihdr(2, 1, c.depth, c.color_type),
                Chunk("IDAT", Deflate({0, 1, 2, 3, 4, 5, 6, 7, 8})), Chunk("IEND", {})});
    EXPECT_FALSE(FastTakes(file));
    EXPECT_TRUE(Decode(file).empty());
  }
}

// A file cut once its image data has begun gives the pixels it holds, the rest
// 0; cut before, it is refused with that reason.
TEST(PngDecode, CutFilesKeepWhatTheyHold) {
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    PngLayout layout;
    layout.width = 16;
    layout.height = 16;
    layout.interlaced = interlaced;
    // Noise, so the image data is about as long as the picture and half the
    // file holds about half the rows; no pixel is black.
    std::mt19937 rng(7);
    layout.samples.resize(16u * 16u * 3u);
    for (std::uint8_t& v : layout.samples) v = static_cast<std::uint8_t>(rng() | 1);
    const Bytes whole = MakePng(layout);
    const PixelBuffer full = Decode(whole);
    ASSERT_FALSE(full.empty());

    const std::size_t iend = 12;
    EXPECT_EQ(Decode(Bytes(whole.begin(), whole.end() - iend)), full) << "cut before IEND";
    const Bytes half(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    const PixelBuffer part = Decode(half);
    ASSERT_EQ(part.size(), full.size());
    std::size_t kept = 0;
    for (std::size_t p = 0; p < part.size(); p += 3) {
      const bool same = std::equal(part.begin() + p, part.begin() + p + 3, full.begin() + p);
      const bool black = part[p] == 0 && part[p + 1] == 0 && part[p + 2] == 0;
      EXPECT_TRUE(same || black) << "pixel " << p / 3;
      if (same) ++kept;
    }
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, part.size() / 3);
    if (!interlaced) {
      const auto first_black = std::find(part.begin(), part.end(), std::uint8_t{0});
      EXPECT_EQ((first_black - part.begin()) % (16 * 3), 0) << "a row is given whole or not";
    }

    const Bytes header_only(whole.begin(), whole.begin() + 40);
    SourceReader reader = ReaderFromBytes(header_only);
    std::string reason;
    EXPECT_TRUE(DecodePng(reader, &reason).empty());
    EXPECT_EQ(reason, "PNG: the file ends before its image data");
  }
}

// Refusals carry libpng's own words.
TEST(PngDecode, RefusalsGiveLibpngsReason) {
  PngLayout layout;
  layout.width = 4;
  layout.height = 4;
  layout.samples = Pattern(48, 1);
  Bytes file = MakePng(layout);
  file[33 + 8 + 2] ^= 0x10;  // a byte of the image data past the zlib header: the CRC fails
  SourceReader reader = ReaderFromBytes(file);
  std::string reason;
  EXPECT_TRUE(DecodePngSource(reader, &reason).empty());
  EXPECT_EQ(reason, "PNG: IDAT: CRC error");
}

TEST(PngDecode, RefusesBrokenImageData) {
  PngLayout layout;
  layout.width = 8;
  layout.height = 8;
  layout.samples = Pattern(8u * 8u * 3u, 5);
  Bytes file = MakePng(layout);
  // The first byte of the zlib stream, right after the IDAT chunk header.
  const std::size_t idat = 33 + 8;
  ASSERT_EQ(std::memcmp(&file[idat - 4], "IDAT", 4), 0);
  // Inverting the byte spoils the zlib header, and as the chunk CRC is not recomputed, that no
  // longer matches either. The memcmp above makes sure the byte really belongs to IDAT.
  file[idat] ^= 0xFF;
  EXPECT_TRUE(Decode(file).empty());
}

TEST(PngDecode, NonSignatureReturnsBeforeLibpng) {
  Bytes file = MakePng(LayoutFor(DecodeCase{"", kPngColorRgb, 8, 2, 2}, false));
  file[1] = 'Q';
  SourceReader f = ReaderFromBytes(file);
  EXPECT_TRUE(DecodePng(f).empty());
  // Only the signature was read.
  EXPECT_EQ(SourceTell(f), 8u);

  EXPECT_TRUE(Decode({137, 80, 78}).empty());
  EXPECT_TRUE(Decode({}).empty());
}

TEST(PngDecode, HugeHeaderWithTinyDataIsRefusedBeforeTheImageData) {
  // Three raw bytes of zlib data, whatever the header claims.
  const Bytes tail = Concat({Chunk("IDAT", Deflate({0, 1, 2})), Chunk("IEND", {})});
  for (std::uint32_t side : {65535u, 30000u}) {
    SCOPED_TRACE(side);
    const Bytes file = Concat({kSignatureBytes, Ihdr(side, side, 8, kPngColorRgbAlpha), tail});
    SourceReader f = ReaderFromBytes(file);
    EXPECT_TRUE(DecodePng(f).empty());
    // Nothing past the IDAT chunk header was read.
    EXPECT_LE(SourceTell(f), 33u + 8);
  }
}

TEST(PngDecode, RefusesSidesAbove65535) {
  const Bytes tail = Concat({Chunk("IDAT", Deflate({0, 1, 2, 3})), Chunk("IEND", {})});
  // The limit applies to each side by itself: 65536 x 1 is a small picture by area and is still
  // refused. The last row uses 0x7FFFFFFF, the largest width PNG allows.
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{65536, 1},
                      {1, 65536},
                      {1000000, 1},
                      {0x7FFFFFFF, 1}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    EXPECT_TRUE(Decode(Concat({kSignatureBytes, Ihdr(w, h, 8, kPngColorRgb), tail})).empty());
  }
}

// The claimed 0x7FFFFFF0 is just within the 31-bit limit, so the length is not invalid by itself.
// The list covers several chunk types whose contents libpng can parse, where a decoder might
// allocate the claimed size first.
TEST(PngDecode, OversizedAncillaryChunkIsRefusedWithoutReadingIt) {
  // A valid start, then a chunk that claims nearly 2 GiB and holds 16 bytes.
  for (const char* type : {"tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "sPLT", "iCCP", "eXIf"}) {
    SCOPED_TRACE(type);
    const Bytes file = Concat(
        {kSignatureBytes, Ihdr(1, 1, 8, kPngColorRgb), Chunk(type, Bytes(16, 'a'), 0x7FFFFFF0u)});
    EXPECT_TRUE(Decode(file).empty());
  }
}

// ---- The libdeflate decoder against libpng ---------------------------------

// Rows of random-looking bytes, each under the filter type given, so that
// every filter, on a first row and on a later one, is undone by both decoders.
TEST(PngFast, EveryFilterOnFirstAndLaterRowsMatchesLibpng) {
  struct Case {
    const char* name;
    int color_type;
    int depth;
    std::size_t pixel_bytes;
  };
  for (const Case& c :
       {Case{"Palette8", kPngColorPalette, 8, 1}, Case{"Rgb8", kPngColorRgb, 8, 3},
        Case{"RgbAlpha8", kPngColorRgbAlpha, 8, 4}, Case{"Rgb16", kPngColorRgb, 16, 6},
        Case{"RgbAlpha16", kPngColorRgbAlpha, 16, 8}}) {
    for (std::uint8_t first = 0; first <= 4; ++first) {
      SCOPED_TRACE(std::string(c.name) + " first filter " + std::to_string(first));
      const std::uint32_t width = 5;
      const std::uint32_t height = 6;
      const std::size_t row = width * c.pixel_bytes;
      Bytes raw = Pattern(height * (row + 1), static_cast<int>(first) + c.depth);
      for (std::uint32_t y = 0; y < height; ++y) {
        // Row y gets filter (first + y) % 5. With first = 3 the six rows use 3, 4, 0, 1, 2, 3, so
        // each file contains the five filters, and over the five files each one also lands on row
        // 0, where no row above exists.
        raw[y * (row + 1)] = static_cast<std::uint8_t>((first + y) % 5);
      }
      Bytes palette(3 * 256);
      for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i);
      Bytes file = Concat({kSignatureBytes, Ihdr(width, height, c.depth, c.color_type)});
      if (c.color_type == kPngColorPalette) file = Concat({file, Chunk("PLTE", palette)});
      file = Concat({file, Chunk("IDAT", Deflate(raw)), Chunk("IEND", {})});
      // Asserted before Decode, since the comparison of the two decoders takes place only for a
      // file the libdeflate decoder accepts.
      ASSERT_TRUE(FastTakes(file));
      EXPECT_FALSE(Decode(file).empty());
    }
  }
}

// The decoder's row filters (vector loops for three and four bytes a pixel)
// against the plain loops, on rows of every length class the vector loops
// split into: whole steps, a step and a tail, a tail alone. The row sits
// between guard bytes, which nothing may touch.
struct RowFilterCase {
  const char* name;
  std::size_t bpp;
  std::size_t width;
};

class PngRowFilters : public ::testing::TestWithParam<RowFilterCase> {};

TEST_P(PngRowFilters, VectorLoopsMatchThePlainOnes) {
  const RowFilterCase& c = GetParam();
  const std::size_t count = c.bpp * c.width;
  constexpr std::size_t kGuard = 16;
  // Bytes from a small generator, with runs of equal bytes so that Paeth's
  // three distances tie too.
  std::uint32_t state = static_cast<std::uint32_t>(count);
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    const auto v = static_cast<std::uint8_t>(state >> 16);
    return (state >> 28) < 4 ? static_cast<std::uint8_t>(v & 0x03) : v;
  };
  Bytes prior(count);
  for (std::uint8_t& b : prior) b = next();
  Bytes filtered(count);
  for (std::uint8_t& b : filtered) b = next();
  for (std::uint8_t filter = 0; filter <= 4; ++filter) {
    for (const bool first : {false, true}) {
      SCOPED_TRACE("filter " + std::to_string(filter) + (first ? " first row" : " later row"));
      Bytes vector(kGuard, 0xA5);
      vector.insert(vector.end(), filtered.begin(), filtered.end());
      vector.insert(vector.end(), kGuard, 0x5A);
      Bytes plain = filtered;
      const std::uint8_t* above = first ? nullptr : prior.data();
      ASSERT_TRUE(UnfilterPngRow(filter, vector.data() + kGuard, above, count, c.bpp));
      ASSERT_TRUE(UnfilterPngRowPlain(filter, plain.data(), above, count, c.bpp));
      EXPECT_EQ(Bytes(vector.begin() + kGuard, vector.end() - kGuard), plain);
      EXPECT_EQ(Bytes(vector.begin(), vector.begin() + kGuard), Bytes(kGuard, 0xA5));
      EXPECT_EQ(Bytes(vector.end() - kGuard, vector.end()), Bytes(kGuard, 0x5A));
    }
  }
  Bytes row = filtered;
  EXPECT_FALSE(UnfilterPngRow(5, row.data(), prior.data(), count, c.bpp));
}

INSTANTIATE_TEST_SUITE_P(Widths, PngRowFilters,
                         ::testing::Values(RowFilterCase{"ThreeBytesOnePixel", 3, 1},
                                           RowFilterCase{"ThreeBytesFivePixels", 3, 5},
                                           RowFilterCase{"ThreeBytesSixPixels", 3, 6},
                                           RowFilterCase{"ThreeBytes101Pixels", 3, 101},
                                           RowFilterCase{"FourBytesThreePixels", 4, 3},
                                           RowFilterCase{"FourBytesFourPixels", 4, 4},
                                           RowFilterCase{"FourBytes67Pixels", 4, 67},
                                           RowFilterCase{"SixBytes9Pixels", 6, 9}),
                         [](const ::testing::TestParamInfo<RowFilterCase>& info) {
                           return std::string(info.param.name);
                         });

// The zlib stream is cut into pieces of 3 bytes, so its header, deflate data and check value are
// spread over separate chunks and have to be joined before inflating. A final IDAT without data
// must not upset the joining.
TEST(PngFast, TheImageDataSplitOverManyChunksIsGathered) {
  const Bytes pixels = Pattern(1 + 4 * 3, 9);
  Bytes raw = pixels;
  // Filter type 1, which adds the pixel to the left, so a lost or repeated byte also spreads to
  // the pixels after it.
  raw[0] = 1;
  const Bytes z = Deflate(raw);
  Bytes file = Concat({kSignatureBytes, Ihdr(4, 1, 8, kPngColorRgb)});
  for (std::size_t at = 0; at < z.size(); at += 3) {
    file = Concat(
        {file, Chunk("IDAT", Bytes(z.begin() + static_cast<long>(at),
                                   z.begin() + static_cast<long>(std::min(at + 3, z.size()))))});
  }
  file = Concat({file, Chunk("IDAT", {}), Chunk("IEND", {})});
  ASSERT_TRUE(FastTakes(file));
  EXPECT_FALSE(Decode(file).empty());
}

// What the libdeflate decoder leaves to libpng; libpng then decodes or refuses
// it (Decode checks both ways agree).
TEST(PngFast, DeclinesWhatItDoesNotCheckAndLibpngDecides) {
  const Bytes raw = {0, 10, 20, 30, 40, 50, 60};
  const Bytes head = Concat({kSignatureBytes, Ihdr(2, 1, 8, kPngColorRgb)});
  const Bytes idat = Chunk("IDAT", Deflate(raw));
  const Bytes iend = Chunk("IEND", {});
  Bytes bad_crc = Concat({head, idat, iend});
  bad_crc[33 + idat.size() - 1] ^= 1;
  Bytes overlong = Deflate(raw);
  overlong.push_back(0);
  Bytes bad_check = Deflate(raw);
  bad_check.back() ^= 1;
  const Bytes long_rows = Deflate({0, 10, 20, 30, 40, 50, 60, 0, 1, 2, 3, 4, 5, 6});
  struct Case {
    const char* name;
    Bytes file;
    bool libpng_decodes;
  };
  const std::vector<Case> cases = {
      {"BadCrc", bad_crc, false},
      {"UnknownCriticalChunk", Concat({head, Chunk("QUUX", {1}), idat, iend}), false},
      {"ParsedAncillaryChunk", Concat({head, Chunk("iCCP", {'x', 0, 0, 1}), idat, iend}), true},
      {"DataAfterTheStream", Concat({head, Chunk("IDAT", overlong), iend}), true},
      {"FailingCheckValue", Concat({head, Chunk("IDAT", bad_check), iend}), false},
      {"ShortStream", Concat({head, Chunk("IDAT", Deflate({0, 10, 20})), iend}), false},
      {"StreamForMoreRows", Concat({head, Chunk("IDAT", long_rows), iend}), true},
      {"NoEnd", Concat({head, idat}), true},
      {"ImageDataAfterAnotherChunk",
       Concat({head, Chunk("IDAT", {}), Chunk("quRk", {}), idat, iend}), false},
      {"FilterTypeFive", Concat({head, Chunk("IDAT", Deflate({5, 1, 2, 3, 4, 5, 6})), iend}),
       false},
      {"PaletteInTruecolour", Concat({head, Chunk("PLTE", {1, 2, 3}), idat, iend}), true},
      {"PaletteImageWithoutPalette",
       Concat({kSignatureBytes, Ihdr(2, 1, 8, kPngColorPalette), Chunk("IDAT", Deflate({0, 1, 2})),
               iend}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(FastTakes(c.file));
    EXPECT_EQ(Decode(c.file).empty(), !c.libpng_decodes);
  }
}

// A zlib header announcing a window smaller than the data: zlib, under libpng,
// refuses distances beyond it, which libdeflate would follow.
TEST(PngFast, SmallWindowHeaderIsTakenOnlyWhenTheDataFitsIt) {
  auto with_window = [](Bytes z, unsigned bits) {
    // Rebuilds the two header bytes. The first holds the window size and method 8; the second is
    // set so that the pair is divisible by 31. For 8 bits that is 0x08 and 0x1D: 2048 % 31 = 2, 31
    // - 2 = 29, and 2077 = 67 * 31. The deflate data and check value are kept.
    z[0] = static_cast<std::uint8_t>(((bits - 8) << 4) | 8);
    z[1] = 0;
    z[1] = static_cast<std::uint8_t>(31 - (z[0] * 256u) % 31);
    return z;
  };
  const Bytes small = Pattern(1 + 3 * 60, 1);
  Bytes small_raw = small;
  small_raw[0] = 0;
  // This gives 601 bytes against a window of 256, while the small picture has 181 and fits whole.
  // Data no longer than the window cannot contain a distance that exceeds it.
  Bytes big_raw(1 + 3 * 200, 7);  // long runs: distances reach back 3 bytes only
  big_raw[0] = 0;
  const Bytes head_small = Concat({kSignatureBytes, Ihdr(60, 1, 8, kPngColorRgb)});
  const Bytes head_big = Concat({kSignatureBytes, Ihdr(200, 1, 8, kPngColorRgb)});
  const Bytes fits =
      Concat({head_small, Chunk("IDAT", with_window(Deflate(small_raw), 8)), Chunk("IEND", {})});
  const Bytes beyond =
      Concat({head_big, Chunk("IDAT", with_window(Deflate(big_raw), 8)), Chunk("IEND", {})});
  EXPECT_TRUE(FastTakes(fits));
  EXPECT_FALSE(Decode(fits).empty());
  EXPECT_FALSE(FastTakes(beyond));
  // No result is asserted, but the call still checks that the stream and in-memory decoders agree
  // on this file.
  Decode(beyond);
}

// Paeth's ties: the predictor nearest to left + above - upper-left, the left
// byte before the upper one before the upper-left one. A 2 x 2 palette
// picture whose second row is Paeth-filtered puts left, above and upper-left
// at its last pixel, stored as 0, so that pixel is the predictor itself.
TEST(PngFast, PaethTiesGoWhereLibpngSendsThem) {
  struct Case {
    const char* name;
    int left, above, upper_left;
    int predicted;
  };
  const Case cases[] = {
      {"UpperOverUpperLeft", 101, 98, 100, 98},  // |left - c| = |left + above - 2c| = 1
      {"LeftOverUpperLeft", 98, 101, 100, 98},   // |above - c| = |left + above - 2c| = 1
      {"LeftOverUpper", 101, 101, 100, 101},
      {"NearestIsUpperLeft", 110, 90, 100, 100},
      {"NearestIsAboveFarFromTheLeft", 3, 250, 1, 250},
  };
  Bytes palette(3 * 256);
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i / 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes raw = {
        0, static_cast<std::uint8_t>(c.upper_left),          static_cast<std::uint8_t>(c.above),
        4, static_cast<std::uint8_t>(c.left - c.upper_left), 0};
    const Bytes file =
        Concat({kSignatureBytes, Ihdr(2, 2, 8, kPngColorPalette), Chunk("PLTE", palette),
                Chunk("IDAT", Deflate(raw)), Chunk("IEND", {})});
    ASSERT_TRUE(FastTakes(file));
    PixelBuffer fast;
    ASSERT_EQ(DecodePngFast(file.data(), file.size(), &fast), kPngFastDecoded);
    const Bytes want = {static_cast<std::uint8_t>(c.upper_left), static_cast<std::uint8_t>(c.above),
                        static_cast<std::uint8_t>(c.left), static_cast<std::uint8_t>(c.predicted)};
    EXPECT_EQ(Bytes(fast.begin(), fast.end()), want);
    EXPECT_EQ(Decode(file), want);
  }
}

// Deflate bits, least significant first, as a fixed-code block is written.
struct BitWriter {
  Bytes out;
  // Bits used in the last byte of out. The initial 8 means that no byte is open, so the first Put
  // appends one. Code that adds whole bytes to out directly must set this back to 8, or later bits
  // would be merged into the last of those bytes.
  int used = 8;
  void Put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      out.back() = static_cast<std::uint8_t>(out.back() | (((value >> i) & 1) << used++));
    }
  }
  // Huffman codes go most significant bit first.
  void Code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1, 1);
  }
};

// One fixed-code block: the literal 0, then length symbol `symbol` at
// distance 1, then the end: 259 zero bytes for a 86 x 1 RGB picture under
// filter 0. zlib knows no symbols 286 and 287; libdeflate reads them as 285.
TEST(PngFast, LengthSymbolsZlibRefusesAreLeftToLibpng) {
  for (std::uint32_t symbol : {285u, 286u, 287u}) {
    SCOPED_TRACE(symbol);
    BitWriter bits;
    // The final-block flag, followed by block type 1 in two bits, which selects the fixed codes.
    bits.Put(1, 1);
    bits.Put(1, 2);
    bits.Code(0x30, 8);                   // literal 0
    // In the fixed code, symbols 280 to 287 have the 8-bit codes 0xC0 to 0xC7, so 285 is written
    // as 0xC5 and the two symbols under test as 0xC6 and 0xC7.
    bits.Code(0xC0 + (symbol - 280), 8);  // length 258
    bits.Code(0, 5);                      // distance 1
    bits.Code(0, 7);                      // end of block
    Bytes z = {0x78, 0x01};
    z.insert(z.end(), bits.out.begin(), bits.out.end());
    const Bytes zeros(259, 0);
    Bytes check(4);
    StoreBe32(check.data(),
              static_cast<std::uint32_t>(adler32(adler32(0L, Z_NULL, 0), zeros.data(), 259)));
    z.insert(z.end(), check.begin(), check.end());
    const Bytes file = Concat(
        {kSignatureBytes, Ihdr(86, 1, 8, kPngColorRgb), Chunk("IDAT", z), Chunk("IEND", {})});
    // The check value fits 259 zeros in the three files, so the invalid ones differ from the valid
    // one by their length symbol alone. A decoder reading 286 as 285 would find nothing else
    // wrong.
    const bool valid = symbol == 285;
    EXPECT_EQ(FastTakes(file), valid);
    EXPECT_EQ(Decode(file), valid ? Bytes(258, 0) : Bytes{});
  }
}

}  // namespace

// Canonical deflate codes for the lengths (0 for a length of 0).
std::vector<std::uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  std::array<std::uint32_t, 16> count{};
  for (int len : lengths) ++count[static_cast<std::size_t>(len)];
  // Unused symbols were counted under length 0. Left in, they would be added to the first code and
  // shift every code after it.
  count[0] = 0;
  std::array<std::uint32_t, 16> next{};
  std::uint32_t code = 0;
  for (std::size_t len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = next[static_cast<std::size_t>(lengths[s])]++;
  }
  return codes;
}

// A dynamic-code block header under a complete code-length code (lengths 0 to
// 15 in 5 bits, repeats in 2 and 3): runs of zeros as repeats, then `extra`
// further code-length symbols, each a symbol and its repeat bits.
void PutDynamicHeader(BitWriter& bits, bool final_block, int nlen, int ndist,
                      const std::vector<int>& lengths,
                      const std::vector<std::pair<int, int>>& extra = {}) {
  // The code is complete: sixteen symbols of 5 bits fill half of the code space, symbol 16 a
  // quarter, and 17 and 18 an eighth each.
  std::vector<int> pre(19, 5);
  pre[16] = 2;
  pre[17] = 3;
  pre[18] = 3;
  const std::vector<std::uint32_t> pre_codes = CanonicalCodes(pre);
  bits.Put(final_block ? 1 : 0, 1);
  bits.Put(2, 2);
  bits.Put(static_cast<std::uint32_t>(nlen - 257), 5);
  bits.Put(static_cast<std::uint32_t>(ndist - 1), 5);
  // The field holds the number of code-length lengths minus 4, so 15 announces the 19 that follow
  // in the order deflate prescribes.
  bits.Put(15, 4);
  for (int s : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15}) {
    bits.Put(static_cast<std::uint32_t>(pre[static_cast<std::size_t>(s)]), 3);
  }
  // Symbol 17 repeats zero 3 to 10 times with 3 extra bits, and 18 repeats it 11 to 138 times with
  // 7. Symbol 16 gets no repeat bits here, so it cannot be used through this helper.
  auto put = [&](int symbol, int repeat_bits) {
    const auto s = static_cast<std::size_t>(symbol);
    bits.Code(pre_codes[s], pre[s]);
    if (symbol == 17) bits.Put(static_cast<std::uint32_t>(repeat_bits), 3);
    if (symbol == 18) bits.Put(static_cast<std::uint32_t>(repeat_bits), 7);
  };
  for (std::size_t i = 0; i < lengths.size();) {
    std::size_t run = 0;
    while (i + run < lengths.size() && lengths[i + run] == 0 && run < 138) ++run;
    // A run of 255 zeros, as between literal 0 and the end of block, becomes 138 + 117: symbol 18
    // with 127, then symbol 18 with 106.
    if (run >= 11) {
      put(18, static_cast<int>(run - 11));
    } else if (run >= 3) {
      put(17, static_cast<int>(run - 3));
    } else {
      put(lengths[i], 0);
      // One length was written, whether it was nonzero or part of a run of one or two zeros.
      // Without this, run would be 0 for a nonzero length and the loop would not advance.
      run = 1;
    }
    i += run;
  }
  for (const auto& [symbol, repeat_bits] : extra) put(symbol, repeat_bits);
}

// A 1 x 1 RGB file (filter byte and three zeros) or, with `wide`, an 86 x 1
// one of 259 zeros, around deflate data `bits` and the matching check value.
Bytes ZeroPictureFile(const BitWriter& bits, bool wide = false) {
  const Bytes zeros(wide ? 259 : 4, 0);
  Bytes z = {0x78, 0x01};
  z.insert(z.end(), bits.out.begin(), bits.out.end());
  Bytes check(4);
  StoreBe32(check.data(), static_cast<std::uint32_t>(adler32(adler32(0L, Z_NULL, 0), zeros.data(),
                                                             static_cast<uInt>(zeros.size()))));
  z.insert(z.end(), check.begin(), check.end());
  return Concat({kSignatureBytes, Ihdr(wide ? 86 : 1, 1, 8, kPngColorRgb), Chunk("IDAT", z),
                 Chunk("IEND", {})});
}

// Dynamic-code blocks whose headers leave the symbols nothing zlib refuses
// are taken without a walk; where an incomplete code, a header beyond zlib's
// limits or a later block may hold what zlib refuses (and libdeflate follows),
// the file is left to libpng, which refuses it.
TEST(PngFast, DynamicBlocksAreTakenExactlyWhereZlibTakesThem) {
  // Literal 0, a match of 3 at distance 1, the end: four zeros. The literal
  // code: 0 in one bit, end of block and length 3 in two.
  std::vector<int> litlen(258, 0);
  litlen[0] = 1;
  litlen[256] = 2;
  litlen[257] = 2;
  const std::vector<std::uint32_t> lit = CanonicalCodes(litlen);
  auto with = [&](std::vector<int> head, const std::vector<int>& distances) {
    head.insert(head.end(), distances.begin(), distances.end());
    return head;
  };
  // distance_bit: the distance codeword, written in one bit.
  auto block = [&](BitWriter& bits, int distance_bit) {
    bits.Code(lit[0], 1);
    bits.Code(lit[257], 2);
    bits.Put(static_cast<std::uint32_t>(distance_bit), 1);
    bits.Code(lit[256], 2);
  };
  auto one_block = [&](int nlen, int ndist, const std::vector<int>& distances, int distance_bit,
                       const std::vector<std::pair<int, int>>& extra = {}) {
    std::vector<int> lengths = litlen;
    lengths.resize(static_cast<std::size_t>(nlen), 0);
    BitWriter bits;
    PutDynamicHeader(bits, true, nlen, ndist, with(lengths, distances), extra);
    block(bits, distance_bit);
    return ZeroPictureFile(bits);
  };
  // The four zeros stored, then a final block of only an end-of-block code,
  // the single one-bit code, written as `eob_bit`.
  auto stored_then_empty = [&](int eob_bit) {
    BitWriter bits;
    bits.Put(0, 3);
    bits.out.insert(bits.out.end(), {4, 0, 0xFB, 0xFF, 0, 0, 0, 0});
    bits.used = 8;
    std::vector<int> lengths(257, 0);
    lengths[256] = 1;
    PutDynamicHeader(bits, true, 257, 1, with(lengths, {0}));
    bits.Put(static_cast<std::uint32_t>(eob_bit), 1);
    return ZeroPictureFile(bits);
  };
  // A zero in a first, complete-code block, then a fixed-code final block of
  // length symbol `symbol` (258) at distance 1.
  auto dynamic_then_fixed = [&](std::uint32_t symbol) {
    BitWriter bits;
    PutDynamicHeader(bits, false, 258, 2, with(litlen, {1, 1}));
    bits.Code(lit[0], 1);
    bits.Code(lit[256], 2);
    bits.Put(1, 1);
    bits.Put(1, 2);
    bits.Code(0xC0 + (symbol - 280), 8);
    bits.Code(0, 5);
    bits.Code(0, 7);
    return ZeroPictureFile(bits, true);
  };
  // Four literal zeros under a code of a literal and the end, no distances.
  auto literals_only = [&] {
    std::vector<int> lengths(257, 0);
    lengths[0] = 1;
    lengths[256] = 1;
    BitWriter bits;
    PutDynamicHeader(bits, true, 257, 1, with(lengths, {0}));
    bits.Put(0, 4);
    bits.Put(1, 1);
    return ZeroPictureFile(bits);
  };
  // A first block whose distance code gives distance 1 a codeword of ten
  // bits, longer than the walk's table (a complete code: one codeword of each
  // length from 1 to 9, two of 10), then a fixed-code final block of only its
  // end. The first block's symbols are walked to find where the second starts.
  auto long_distance_codeword = [&] {
    std::vector<int> distances(30, 0);
    distances[0] = 10;
    distances[20] = 10;
    for (int s = 21; s < 30; ++s) distances[static_cast<std::size_t>(s)] = 30 - s;
    const std::vector<std::uint32_t> distance_codes = CanonicalCodes(distances);
    BitWriter bits;
    PutDynamicHeader(bits, false, 258, 30, with(litlen, distances));
    bits.Code(lit[0], 1);
    bits.Code(lit[257], 2);
    bits.Code(distance_codes[0], 10);
    bits.Code(lit[256], 2);
    bits.Put(1, 1);
    bits.Put(1, 2);
    bits.Code(0, 7);
    return ZeroPictureFile(bits);
  };
  std::vector<int> thirty_one(31, 0);
  thirty_one[0] = 1;
  thirty_one[1] = 1;
  struct Case {
    const char* name;
    Bytes file;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"CompleteCodes", one_block(258, 2, {1, 1}, 0), true},
      {"OneDistanceCodeAsZero", one_block(258, 1, {1}, 0), true},
      {"OneDistanceCodeAsOne", one_block(258, 1, {1}, 1), false},
      {"NoDistanceCodes", one_block(258, 1, {0}, 0), false},
      {"OnlyLiteralsUnderNoDistanceCodes", literals_only(), true},
      {"OneEndOfBlockCodeAsZero", stored_then_empty(0), true},
      {"OneEndOfBlockCodeAsOne", stored_then_empty(1), false},
      {"MoreThan286LengthCodes", one_block(287, 2, {1, 1}, 0), false},
      {"MoreThan30DistanceCodes", one_block(258, 31, thirty_one, 0), false},
      {"RepeatPastTheLengths", one_block(258, 3, {1, 1}, 0, {{17, 0}}), false},
      {"LaterFixedBlockWithLength285", dynamic_then_fixed(285), true},
      {"LaterFixedBlockWithLength286", dynamic_then_fixed(286), false},
      {"DistanceCodewordLongerThanTheWalksTable", long_distance_codeword(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FastTakes(c.file), c.taken);
    EXPECT_EQ(Decode(c.file).empty(), !c.taken);
  }
}

// Whether zlib inflates raw deflate data to its end.
bool ZlibInflates(const Bytes& data) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  Bytes out(1024);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return result == Z_STREAM_END;
}

// The code-length code of a dynamic block, read by the deflate check itself:
// zlib takes only a complete one, not even a single one-bit code (which it
// allows for the other two codes). The block: a literal 0, a match of 3 at
// distance 1, the end; every code-length symbol the header uses is in each
// code below, so only the code's shape differs.
TEST(DeflateCheck, RefusesEveryCodeLengthCodeButACompleteOne) {
  std::vector<int> lengths(258 + 2, 0);
  lengths[0] = 1;
  lengths[256] = 2;
  lengths[257] = 2;
  lengths[258] = 1;
  lengths[259] = 1;
  const std::vector<std::uint32_t> lit =
      CanonicalCodes(std::vector<int>(lengths.begin(), lengths.begin() + 258));
  // Code-length symbols in the order the header lists them.
  const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  auto block = [&](const std::vector<int>& pre) {
    BitWriter bits;
    bits.Put(1, 1);
    bits.Put(2, 2);
    bits.Put(258 - 257, 5);
    bits.Put(2 - 1, 5);
    bits.Put(15, 4);
    for (int s : order) bits.Put(static_cast<std::uint32_t>(pre[static_cast<std::size_t>(s)]), 3);
    const std::vector<std::uint32_t> pre_codes = CanonicalCodes(pre);
    auto put = [&](int symbol) {
      const auto s = static_cast<std::size_t>(symbol);
      bits.Code(pre_codes[s], pre[s]);
    };
    // 1, 0, 0 x 255 (as 138 and 117), 2, 2, then the distances 1, 1.
    put(1);
    put(18);
    bits.Put(138 - 11, 7);
    put(18);
    bits.Put(117 - 11, 7);
    for (int symbol : {2, 2, 1, 1}) put(symbol);
    bits.Code(lit[0], 1);
    bits.Code(lit[257], 2);
    bits.Put(0, 1);
    bits.Code(lit[256], 2);
    return bits.out;
  };
  // Symbols 0 to 15 in five bits, 16 to 18 in two and three.
  std::vector<int> complete(19, 5);
  complete[16] = 2;
  complete[17] = 3;
  complete[18] = 3;
  std::vector<int> incomplete = complete;
  incomplete[16] = 0;  // a quarter of the code space unused
  std::vector<int> oversubscribed = complete;
  oversubscribed[16] = 1;
  struct Case {
    const char* name;
    Bytes data;
    int result;
  };
  // One one-bit code: the lengths are then all the same, so the header ends
  // in 260 lengths of 9, which is all a code of one symbol can give.
  BitWriter single;
  single.Put(1, 1);
  single.Put(2, 2);
  single.Put(1, 5);
  single.Put(1, 5);
  single.Put(15, 4);
  for (int s : order) single.Put(s == 9 ? 1 : 0, 3);
  for (int i = 0; i < 260; ++i) single.Put(0, 1);
  // Two two-bit codes, 1 and 18, half the space: enough for four literal
  // zeros under a literal and an end of one bit each.
  BitWriter half;
  half.Put(1, 1);
  half.Put(2, 2);
  half.Put(0, 5);
  half.Put(0, 5);
  half.Put(15, 4);
  for (int s : order) half.Put(s == 1 || s == 18 ? 2 : 0, 3);
  half.Code(0, 2);  // 1
  half.Code(1, 2);  // 0 x 138
  half.Put(138 - 11, 7);
  half.Code(1, 2);  // 0 x 117
  half.Put(117 - 11, 7);
  half.Code(0, 2);  // 1: the end of block
  half.Code(0, 2);  // 1: the one distance
  half.Put(0, 4);
  half.Put(1, 1);
  const Case cases[] = {
      {"Complete", block(complete), kPass},     {"HalfUsed", half.out, kFail},
      {"Incomplete", block(incomplete), kFail}, {"Oversubscribed", block(oversubscribed), kFail},
      {"SingleOneBitCode", single.out, kFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckDeflateBlocks(c.data.data(), c.data.size(), 4), c.result);
    EXPECT_EQ(ZlibInflates(c.data), c.result == kPass);
  }
}
