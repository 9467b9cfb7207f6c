// The palette PNG and 8-bit BMP outputs: the PNG writer checked by libpng and
// by its chunks, the BMP writer byte for byte, and -f/--format and
// --transparent through the command line.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "formats/bmp/bmp.h"
#include "formats/bytes.h"
#include "formats/pcx/pcx.h"
#include "formats/png/png_writer.h"
#include "formats/source_reader.h"
#include "testing/cli_fixture.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace fs = std::filesystem;

namespace {

// ---- What libpng makes of a file -------------------------------------------

struct MemoryRead {
  // Borrowed, not owned: the bytes must outlive every libpng read made through this struct. The
  // cursor below doubles as a check, since DecodeWithLibpng compares it with the file size once
  // reading ends.
  const Bytes* bytes;
  std::size_t at = 0;
};

// libpng's read callback: it must deliver exactly n bytes or not return. On a short file png_error
// goes through FailSilently, which jumps away, so the copy below is not reached.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemoryRead*>(png_get_io_ptr(png));
  if (r->at + n > r->bytes->size()) png_error(png, "read past the end");
  std::memcpy(out, r->bytes->data() + r->at, n);
  r->at += n;
}

// libpng requires that an error handler never returns. The jump lands in whichever setjmp on this
// png was made last, where ReadFacts or ReadRows turns it into kFail; the message is dropped.
[[noreturn]] void FailSilently(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}

// The header, palette and transparency libpng reports, as plain numbers.
struct PngFacts {
  // Everything starts at zero, so palette and alpha entries the file does not supply stay zero and
  // a chunk that is absent leaves its count at 0.
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colour_type = 0;
  int interlace = 0;
  int palette_entries = 0;
  std::array<std::uint8_t, 768> palette{};
  int transparent_entries = 0;
  std::array<std::uint8_t, 256> alpha{};
};

// libpng leaves these frames by longjmp: they hold nothing with a destructor.
int ReadFacts(png_structp png, png_infop info, PngFacts* f) {
  // The jump target is valid only while the function that called setjmp is still running, which is
  // why ReadRows sets its own instead of relying on this one.
  if (setjmp(png_jmpbuf(png)) != 0) return kFail;
  png_read_info(png, info);
  png_get_IHDR(png, info, &f->width, &f->height, &f->depth, &f->colour_type, &f->interlace, nullptr,
               nullptr);
  png_colorp entries = nullptr;
  // The entries pointer refers to memory libpng owns, so the colours are copied out here, before
  // DecodeWithLibpng destroys the read struct.
  if (png_get_PLTE(png, info, &entries, &f->palette_entries) != 0) {
    for (int i = 0; i < f->palette_entries; ++i) {
      f->palette[3 * i] = entries[i].red;
      f->palette[3 * i + 1] = entries[i].green;
      f->palette[3 * i + 2] = entries[i].blue;
    }
  }
  png_bytep alpha = nullptr;
  if (png_get_tRNS(png, info, &alpha, &f->transparent_entries, nullptr) != 0) {
    std::memcpy(f->alpha.data(), alpha, static_cast<std::size_t>(f->transparent_entries));
  }
  return kPass;
}

int ReadRows(png_structp png, png_infop info, std::uint8_t* pixels, png_uint_32 width,
             png_uint_32 height) {
  // Replaces the target left by ReadFacts, whose frame is gone by now. Without this, an error in a
  // row would jump into a function that has already returned.
  if (setjmp(png_jmpbuf(png)) != 0) return kFail;
  // Rows are packed at one byte per pixel, which holds only for 8-bit palette files;
  // DecodeWithLibpng checks both facts before it calls this.
  for (png_uint_32 y = 0; y < height; ++y)
    png_read_row(png, pixels + std::size_t{y} * width, nullptr);
  // Reads on through IEND. This checks what follows the pixels and moves the read cursor to where
  // the caller expects the end of the file.
  png_read_end(png, info);
  return kPass;
}

struct DecodedPng {
  // True only when the file is an 8-bit palette PNG, every row was read and no byte follows IEND.
  // The facts may be filled in even when this is false.
  bool ok = false;
  PngFacts facts;
  Bytes indices;
};

// The file as libpng reads it, every CRC and the zlib stream checked.
DecodedPng DecodeWithLibpng(const Bytes& file) {
  DecodedPng d;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, FailSilently, IgnoreWarning);
  png_infop info = png_create_info_struct(png);
  MemoryRead source{&file};
  png_set_read_fn(png, &source, ReadFromMemory);
  // By default libpng only warns about a bad CRC in an ancillary chunk such as tRNS and drops the
  // chunk, and IgnoreWarning would hide that. Quitting on both kinds makes it a failure.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  if (ReadFacts(png, info, &d.facts) == kPass && d.facts.colour_type == PNG_COLOR_TYPE_PALETTE &&
      d.facts.depth == 8) {
    // The buffer is sized here, outside the functions that call setjmp, so a jump out of a failed
    // read skips no destructor.
    d.indices.assign(std::size_t{d.facts.width} * d.facts.height, 0);
    d.ok = ReadRows(png, info, d.indices.data(), d.facts.width, d.facts.height) == kPass &&
           source.at == file.size();
  }
  // Reached on success and failure alike, because the jumps end inside ReadFacts and ReadRows
  // rather than leaving this function.
  png_destroy_read_struct(&png, &info, nullptr);
  return d;
}

// The chunk types in file order; empty when the signature, a length or a CRC
// is wrong.
std::vector<std::string> ChunkTypes(const Bytes& file) {
  static const Bytes kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
  if (file.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), file.begin())) return {};
  std::vector<std::string> types;
  for (std::size_t at = 8; at < file.size();) {
    // A chunk has 12 bytes besides its data: length, type and CRC at 4 bytes each. Checking this
    // first also keeps the subtraction in the next length test from wrapping below zero.
    if (file.size() - at < 12) return {};
    const std::uint32_t length = LoadBe32(&file[at]);
    if (file.size() - at - 12 < length) return {};
    // The CRC covers the type and the data but not the length field, hence the start at + 4 and
    // the count 4 + length.
    const uLong crc = crc32(0L, &file[at + 4], 4 + length);
    if (LoadBe32(&file[at + 8 + length]) != crc) return {};
    types.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
    // An IHDR with 13 data bytes, for example, takes 25, so the chunk after it starts at 8 + 25 =
    // 33. The walk does not stop at IEND, so stray bytes after it must form a valid chunk or the
    // result is empty.
    at += 12 + length;
  }
  return types;
}

// Red equals the index, so no two entries are alike and a reordered palette shows up. The blue
// product wraps at 256: entry 7 is (7, 248, 3), as 7 * 37 = 259.
Palette RampPalette() {
  Palette p{};
  for (int i = 0; i < 256; ++i) {
    p[3 * i] = static_cast<std::uint8_t>(i);
    p[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
    p[3 * i + 2] = static_cast<std::uint8_t>(i * 37);
  }
  return p;
}

Bytes WritePng(std::uint32_t width, std::uint32_t height, const Bytes& pixels,
               const Palette& palette, int transparent) {
  UniqueFile out(std::tmpfile());
  // EXPECT rather than ASSERT, because ASSERT macros need a function that returns void. A failed
  // write is recorded and whatever reached the file is still returned.
  EXPECT_EQ(WritePngIndexed(width, height, pixels.data(), palette, transparent, out.get()), kPass);
  return StreamContents(out.get());
}

// ---- The PNG writer --------------------------------------------------------

struct PngCase {
  // Becomes part of the test's name, so it has to be unique in the list and made of characters
  // gtest accepts there.
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  // Pixels: runs of random indices from low to low + span - 1, rows repeated
  // with repeat_percent; noise makes every pixel random.
  int low = 0;
  // low + span must not exceed 256, or the cast to a byte in MakePixels wraps round to low
  // indices. The case with low 144 and span 112 ends exactly at 255.
  int span = 256;
  int repeat_percent = 50;
  // Row repeats are still decided first, so a case that wants noise in every row also sets
  // repeat_percent to 0.
  bool noise = false;
  int transparent = 0;
};

Bytes MakePixels(const PngCase& c) {
  // Seeded from the size alone, and reduced with % instead of a standard distribution, whose
  // results differ between libraries. A case therefore gets the same pixels on every run and
  // platform.
  std::mt19937 rng(c.width * 7919 + c.height);
  Bytes pixels(std::size_t{c.width} * c.height);
  for (std::uint32_t y = 0; y < c.height; ++y) {
    std::uint8_t* row = pixels.data() + std::size_t{y} * c.width;
    // The first row has no row above it to copy. At 100 percent every later row equals the first;
    // at 0 none is copied on purpose.
    if (y > 0 && static_cast<int>(rng() % 100) < c.repeat_percent) {
      std::memcpy(row, row - c.width, c.width);
      continue;
    }
    for (std::uint32_t x = 0; x < c.width;) {
      // Runs are 1 to 24 pixels long and the loop below cuts the last one at the row's end.
      // Neighbouring runs may draw the same value and merge into a longer one.
      const std::uint32_t run = c.noise ? 1 : 1 + rng() % 24;
      const auto value = static_cast<std::uint8_t>(c.low + static_cast<int>(rng() % c.span));
      for (std::uint32_t i = 0; i < run && x < c.width; ++i) row[x++] = value;
    }
  }
  return pixels;
}

class PngOutput : public testing::TestWithParam<PngCase> {};

TEST_P(PngOutput, LibpngReadsEveryIndexAndTheWholePaletteInOrder) {
  const PngCase& c = GetParam();
  const Bytes pixels = MakePixels(c);
  const Palette palette = RampPalette();
  const Bytes file = WritePng(c.width, c.height, pixels, palette, c.transparent);

  std::vector<std::string> expected = {"IHDR", "PLTE"};
  if (c.transparent != 0) expected.push_back("tRNS");
  const std::vector<std::string> types = ChunkTypes(file);
  // Asks for at least one IDAT and the IEND after the expected chunks. It has to be an ASSERT:
  // ChunkTypes returns an empty list for a damaged file, and the iterator range below would then
  // run past the end.
  ASSERT_GE(types.size(), expected.size() + 2);
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + expected.size()), expected);
  EXPECT_EQ(types.back(), "IEND");
  // The IDAT chunks have to follow one another with nothing between them; the loop stops before
  // the last type, checked above as IEND.
  for (std::size_t i = expected.size(); i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");

  const DecodedPng d = DecodeWithLibpng(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.facts.width, c.width);
  EXPECT_EQ(d.facts.height, c.height);
  EXPECT_EQ(d.facts.interlace, PNG_INTERLACE_NONE);
  EXPECT_EQ(d.facts.palette_entries, 256);
  EXPECT_EQ(d.facts.palette, palette);
  // A tRNS chunk may be shorter than the palette, and entries it leaves out are opaque. One entry
  // with alpha 0 thus makes index 0 transparent and no other.
  EXPECT_EQ(d.facts.transparent_entries, c.transparent != 0 ? 1 : 0);
  if (c.transparent != 0) {
    EXPECT_EQ(d.facts.alpha[0], 0);
  }
  EXPECT_EQ(d.indices, pixels);
}

// The sizes are chosen against DEFLATE's limits. A row of 40000 exceeds the 32768-byte window, so
// even an identical row above cannot be referred to; a match covers at most 258 bytes, so a
// repeated row of 1500 takes several.
INSTANTIATE_TEST_SUITE_P(
    Pictures, PngOutput,
    testing::Values(PngCase{.name = "OnePixel", .width = 1, .height = 1},
                    PngCase{.name = "OddWidthRunsAndRepeats", .width = 37, .height = 29},
                    // Small enough for the fixed codes, with the literals
                    // that take their 9-bit codes.
                    PngCase{.name = "HighIndicesInFixedCodes",
                            .width = 9,
                            .height = 3,
                            .low = 144,
                            .span = 112,
                            .repeat_percent = 0},
                    PngCase{.name = "NoiseStoredRatherThanCoded",
                            .width = 64,
                            .height = 64,
                            .repeat_percent = 0,
                            .noise = true},
                    // One row back lies beyond the 32 KiB window.
                    PngCase{.name = "RowsWiderThanTheWindow",
                            .width = 40000,
                            .height = 3,
                            .repeat_percent = 100},
                    // More than one block, and a repeat longer than one match.
                    PngCase{.name = "ManyBlocks", .width = 1500, .height = 1400, .span = 4},
                    PngCase{.name = "Transparent", .width = 16, .height = 8, .transparent = 1}),
    [](const testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

TEST(PngOutput, OneIndexEverywhereCompressesToAFewBytes) {
  // A 4096 x 4096 picture of index 0: runs and repeated rows cost almost
  // nothing, so the file is the chunks and little more.
  const Bytes pixels(std::size_t{4096} * 4096, 0);
  const Bytes file = WritePng(4096, 4096, pixels, RampPalette(), 0);
  // The terms are the signature, IHDR (12 + 13), PLTE (12 + 768), the framing of one IDAT, IEND,
  // and 40000 for compressed data. DEFLATE cannot shrink 16777216 pixels below roughly 16 KB, so
  // the bound leaves about two and a half times that.
  EXPECT_LT(file.size(), 8 + 25 + 780 + 12 + 12 + 40000);
  const DecodedPng d = DecodeWithLibpng(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.indices, pixels);
}

// ---- The BMP writer --------------------------------------------------------

TEST(BmpOutput, ThreeByTwoPictureByteForByte) {
  Palette palette{};
  // The values wrap at 256, and the channels within an entry differ, so swapped channels would be
  // noticed. Entry 0 is red 0, green 5, blue 10 and is stored as 10, 5, 0, 0.
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>(i * 5);
  const Bytes pixels = {1, 2, 3,   // top row
                        4, 5, 6};  // bottom row, stored first
  UniqueFile out(std::tmpfile());
  WriteBmp8(3, 2, pixels.data(), palette, out.get());
  const Bytes file = StreamContents(out.get());

  // The size is 14 + 40 + 256 * 4 + 8 = 1086, or 0x43E, and the rows begin at 1078, or 0x436. Each
  // row of 3 pixels is padded to 4 bytes, giving the 8 bytes of rows.
  Bytes expected = {
      'B', 'M', 0x3E, 0x04, 0, 0, 0, 0, 0, 0, 0x36, 0x04, 0, 0,  // 1086 bytes, rows at 1078
      40,  0,   0,    0,    3, 0, 0, 0, 2, 0, 0,    0,           // info header, 3 x 2, bottom-up
      1,   0,   8,    0,    0, 0, 0, 0,                          // one plane, 8 bits, uncompressed
      8,   0,   0,    0,    0, 0, 0, 0, 0, 0, 0,    0,           // 8 bytes of rows, no resolution
      0,   1,   0,    0,    0, 0, 0, 0};                         // 256 entries used
  for (int i = 0; i < 256; ++i) {
    expected.insert(expected.end(), {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], 0});
  }
  expected.insert(expected.end(), {4, 5, 6, 0, 1, 2, 3, 0});
  EXPECT_EQ(file, expected);
}

// ---- The command line ------------------------------------------------------

// An output file's picture: its size, indices and palette.
struct Picture {
  int width = 0;
  int height = 0;
  Bytes indices;
  Palette palette{};
  // Compares size, indices and the whole palette, so outputs of different formats can be checked
  // against each other directly. Two failed reads would also compare equal, so a caller should
  // first make sure that one side is not empty.
  bool operator==(const Picture&) const = default;
};

Picture ReadPcxOutput(const std::string& path) {
  Picture p;
  SourceReader source;
  const Bytes file = ReadFileBytes(path);
  ReaderOverBuffer(PixelBuffer(file.begin(), file.end()), &source);
  PcxHeader header;
  if (ReadPcxHeader(header, source) != 1) return p;
  p.width = PcxWidth(header);
  p.height = PcxHeight(header);
  const PixelBuffer indices = DecodePcx8(header, source);
  p.indices.assign(indices.begin(), indices.end());
  ReadPcxPalette(p.palette, source);
  return p;
}

// Transparency is not carried into the Picture, so a file written with --transparent compares
// equal to one without it. A file libpng rejects gives an empty Picture.
Picture ReadPngOutput(const std::string& path) {
  Picture p;
  const DecodedPng d = DecodeWithLibpng(ReadFileBytes(path));
  if (!d.ok) return p;
  p.width = static_cast<int>(d.facts.width);
  p.height = static_cast<int>(d.facts.height);
  p.indices = d.indices;
  p.palette = d.facts.palette;
  return p;
}

// A BMP output's rows and palette read straight from its bytes, as written.
Picture ReadBmpOutput(const std::string& path) {
  Picture p;
  const Bytes b = ReadFileBytes(path);
  // 1078 is 14 + 40 + 1024, the offset of the rows behind a full palette, so fewer than 256
  // entries would put them elsewhere. The size test comes first because the header fields are read
  // without further checks; their offsets count from the info header, hence the 14.
  if (b.size() < 1078 || LoadLe32(&b[14 + kBiClrUsed]) != 256) return p;
  p.width = static_cast<int>(LoadLe32(&b[14 + kBiWidth]));
  p.height = static_cast<int>(LoadLe32(&b[14 + kBiHeight]));
  for (int i = 0; i < 256; ++i) {
    p.palette[3 * i] = b[54 + 4 * i + 2];
    p.palette[3 * i + 1] = b[54 + 4 * i + 1];
    p.palette[3 * i + 2] = b[54 + 4 * i];
  }
  // Rounds the row up to a multiple of 4 bytes: a width of 23 gives 26 / 4 * 4 = 24.
  const std::size_t stride = (static_cast<std::size_t>(p.width) + 3) / 4 * 4;
  // Returns a fresh Picture instead of p, which already holds a size and a palette and would look
  // partly read.
  if (b.size() != 1078 + stride * static_cast<std::size_t>(p.height)) return {};
  // Rows are stored bottom first, so starting from the last stored one yields the indices top row
  // first, the order the other readers use.
  for (int y = p.height - 1; y >= 0; --y) {
    const auto* row = &b[1078 + stride * static_cast<std::size_t>(y)];
    p.indices.insert(p.indices.end(), row, row + p.width);
  }
  return p;
}

class OutputFormatCli : public CliFixture {
 protected:
  void SetUp() override {
    // This override hides the base version from gtest, which calls SetUp once, so the base has to
    // be called by hand.
    CliFixture::SetUp();
    // Widths of 23 and 5 are not multiples of 4, so both BMP outputs need row padding. The second
    // picture is 5 x 17 = 85 samples, all of index 7.
    sources_ = {Write("in/wide.bmp", PalettePicture(3, 23, 9)),
                Write("in/tall.png", MakePng({.width = 5,
                                              .height = 17,
                                              .color_type = 3,
                                              .samples = Bytes(85, 7),
                                              .palette = DistinctPalette()}))};
  }
  std::string Sources() const { return ShellQuote(sources_[0]) + " " + ShellQuote(sources_[1]); }
  std::vector<std::string> sources_;
};

TEST_F(OutputFormatCli, EachFormatHoldsThePcxPictureUnderItsOwnExtension) {
  const CommandResult pcx = Convert(Args("-c " + Sources(), out_ + "/pcx"));
  ASSERT_EQ(pcx.exit_code, 0) << pcx.err;
  const Picture wide = ReadPcxOutput(out_ + "/pcx/wide.pcx");
  const Picture tall = ReadPcxOutput(out_ + "/pcx/tall.pcx");
  // Without this, two failed reads would compare equal below and the test would pass on nothing.
  ASSERT_FALSE(wide.indices.empty());
  EXPECT_EQ(wide.palette, working_);

  struct Format {
    const char* option;
    const char* extension;
    Picture (*read)(const std::string&);
  };
  for (const Format& f : {Format{"-f png", "png", ReadPngOutput},
                          Format{"--format=png --transparent", "png", ReadPngOutput},
                          Format{"--format bmp", "bmp", ReadBmpOutput}}) {
    SCOPED_TRACE(f.option);
    const std::string out = out_ + "/" + f.extension;
    const CommandResult r = Convert(Args(std::string(f.option) + " -c " + Sources(), out));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string ext = f.extension;
    // The PCX run's lines with the other folder and extension.
    std::string lines = pcx.out;
    // Ends because the replacement never contains the text searched for: the extension is png or
    // bmp here.
    for (std::size_t at; (at = lines.find("/pcx/")) != std::string::npos;) {
      lines.replace(at, 5, "/" + ext + "/");
    }
    // The search text includes the opening bracket so that only an output name followed by its
    // size matches. Five of the six characters are replaced and the bracket stays: \".pcx (23x9)\"
    // becomes \".png (23x9)\".
    for (std::size_t at; (at = lines.find(".pcx (")) != std::string::npos;) {
      lines.replace(at, 5, "." + ext + " ");
    }
    EXPECT_EQ(r.out, lines);
    EXPECT_EQ(f.read(out + "/wide." + ext), wide);
    EXPECT_EQ(f.read(out + "/tall." + ext), tall);
    // Both PNG runs use the same folder, so clearing it keeps the second from being judged by
    // files the first one left.
    fs::remove_all(out);
  }
}

TEST_F(OutputFormatCli, OutputsAreTheSameBytesForAnyNumberOfJobs) {
  for (const char* format : {"png", "bmp"}) {
    SCOPED_TRACE(format);
    const std::string f = std::string("-f ") + format + " ";
    ASSERT_EQ(Convert(Args(f + "-j 1 " + Sources(), out_ + "/one")).exit_code, 0);
    // Asks for more jobs than there are sources, so the result must depend neither on the order of
    // work nor on idle jobs.
    ASSERT_EQ(Convert(Args(f + "-j 4 " + Sources(), out_ + "/four")).exit_code, 0);
    for (const char* name : {"wide.", "tall."}) {
      const std::string file = std::string(name) + format;
      EXPECT_EQ(ReadFileBytes(out_ + "/one/" + file), ReadFileBytes(out_ + "/four/" + file));
    }
    fs::remove_all(out_);
  }
}

struct Refusal {
  const char* name;
  const char* options;
  // Holds only the middle of the line; the test adds the program name in front and the hint about
  // --help behind, then compares the whole of stderr.
  const char* message;
};

// CliFixture is already a gtest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class OutputFormatRefusals : public CliFixture, public testing::WithParamInterface<Refusal> {};

TEST_P(OutputFormatRefusals, SayWhyAndWriteNothing) {
  const std::string source = Write("a.bmp", PalettePicture(1, 4, 4));
  const CommandResult r = Convert(Args(std::string(GetParam().options) + " " + ShellQuote(source)));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, std::string("quorvane-convert: ") + GetParam().message + " (see --help)\n");
  // The output folder must not even be created, so options have to be refused before any output is
  // prepared.
  EXPECT_FALSE(fs::exists(out_));
}

// TransparentPcx names no format and still gets the message about PCX, which pins down PCX as the
// default. NamesAreExact pins down that case matters.
INSTANTIATE_TEST_SUITE_P(
    Options, OutputFormatRefusals,
    testing::Values(Refusal{"TransparentBmp", "-f bmp --transparent",
                            "--transparent needs --format png: BMP has no transparency"},
                    Refusal{"TransparentPcx", "--transparent",
                            "--transparent needs --format png: PCX has no transparency"},
                    Refusal{"UnknownFormat", "-f gif", "--format takes pcx, png or bmp, not 'gif'"},
                    Refusal{"NamesAreExact", "--format PNG",
                            "--format takes pcx, png or bmp, not 'PNG'"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(OutputFormatCli, NoClobberAndDryRunLookAtTheChosenName) {
  // One file has the name a PCX run would use and the other the name a PNG run would use. With -f
  // png only the second may count as an existing output.
  Write("out/wide.pcx", Bytes{1});
  Write("out/tall.png", Bytes{2});
  // Without -n the dry run lists tall.png as well, although that file exists.
  const CommandResult dry = Convert(Args("-f png --dry-run " + Sources()));
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "would convert " + sources_[0] + " -> " + out_ +
                         "/wide.png (23x9)\nwould convert " + sources_[1] + " -> " + out_ +
                         "/tall.png (5x17)\n");
  EXPECT_FALSE(fs::exists(out_ + "/wide.png"));

  const CommandResult kept = Convert(Args("-f png -n " + Sources()));
  // A skipped source makes the exit code 1 even though the other was converted; refused options
  // give 2 instead.
  EXPECT_EQ(kept.exit_code, 1);
  EXPECT_EQ(kept.out, "converted " + sources_[0] + " -> " + out_ + "/wide.png (23x9)\n");
  EXPECT_EQ(kept.err, "skipped " + sources_[1] + ": output exists\n");
  EXPECT_EQ(ReadFileBytes(out_ + "/tall.png"), Bytes{2});
  EXPECT_EQ(ReadFileBytes(out_ + "/wide.pcx"), Bytes{1});
}

TEST_F(OutputFormatCli, ASourceThatIsALaterOutputIsReadBeforeItIsReplaced) {
  // hero.bmp's output is hero.png, a later source: it is read first, and as
  // the later source of that name its picture is what hero.png holds at the end.
  const std::string folder = dir_.File("art");
  // The sources lie in the folder that also receives the outputs, which is what lets hero.png be
  // both.
  const std::string bmp = Write("art/hero.bmp", PalettePicture(5, 6, 6));
  const Bytes original = MakePng({.width = 3,
                                  .height = 2,
                                  .color_type = 3,
                                  .samples = {1, 2, 3, 4, 5, 6},
                                  .palette = DistinctPalette()});
  const std::string png = Write("art/hero.png", original);
  const CommandResult r =
      Convert(Args("-f png " + ShellQuote(bmp) + " " + ShellQuote(png), folder));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The name clash is reported on stderr but does not fail the run.
  EXPECT_NE(r.err.find("replaces the output written from " + bmp), std::string::npos) << r.err;
  const Picture result = ReadPngOutput(folder + "/hero.png");
  // The size tells the two pictures apart: hero.bmp is 6 x 6, so a hero.png overwritten before it
  // was read would end up with that size instead of 3 x 2.
  EXPECT_EQ(result.width, 3);
  EXPECT_EQ(result.height, 2);
  // File entry k is working index 255 - k.
  EXPECT_EQ(result.indices, (Bytes{254, 253, 252, 251, 250, 249}));
}

}  // namespace
