#include "formats/png/png_reader.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "formats/buffer.h"
#include "formats/bytes.h"
#include "formats/diagnostics.h"

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::size_t kChunkHeaderBytes = 8;  // data length, then type
constexpr std::size_t kChunkCrcBytes = 4;
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

// libpng's cap on one chunk's data. The ancillary chunks are skipped unread
// (below), so only the few small chunks libpng still parses come near it.
constexpr png_alloc_size_t kChunkMallocMax = png_alloc_size_t{8} << 20;

// Skipped without being read: none of them changes the indices or samples we
// take (no gamma, no transparency, no text).
constexpr png_byte kAlsoIgnored[] = {'t', 'R', 'N', 'S', '\0'};

// A big-endian number as stored: loaded as little-endian, then swapped, which
// gives the same value on any host.
std::uint32_t LoadPngNumber(const std::uint8_t* p) { return SwapBytes32(LoadLe32(p)); }

bool IsChunkType(const std::uint8_t* type, const char (&name)[5]) {
  return type[0] == name[0] && type[1] == name[1] && type[2] == name[2] && type[3] == name[3];
}

// Chunk types are four ASCII letters.
bool IsLetterType(const std::uint8_t* type) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t c = type[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// What DecodePng needs to know before it obtains the picture.
struct PngLayout {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int color_type = 0;
  std::size_t row_bytes = 0;
};

// The frames below run libpng, which leaves them by longjmp on any error: they
// hold nothing with a destructor and nothing that must outlive the jump. The
// buffers libpng fills belong to DecodePng.

// Reads up to the image data and sets up the transformations: indices one byte
// each, every other kind to 8-bit red, green, blue (grey repeated, its low
// depths scaled by repeating their bits, 16-bit samples by their high byte,
// alpha dropped). libpng itself refuses the colour types and depths the
// format does not define.
void ReadLayoutUnguarded(png_structp png, png_infop info, PngLayout* layout) {
  png_set_sig_bytes(png, static_cast<int>(kSignature.size()));
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kAlsoIgnored, 1);
  png_set_chunk_malloc_max(png, kChunkMallocMax);
  png_set_user_limits(png, static_cast<png_uint_32>(kMaxSide), static_cast<png_uint_32>(kMaxSide));
  png_read_info(png, info);

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
  if (color_type == PNG_COLOR_TYPE_PALETTE) {
    if (bit_depth < 8) png_set_packing(png);
  } else {
    if (bit_depth == 16) png_set_strip_16(png);
    if ((color_type & PNG_COLOR_MASK_COLOR) == 0) {
      if (bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      png_set_gray_to_rgb(png);
    }
    if ((color_type & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  layout->width = width;
  layout->height = height;
  layout->color_type = color_type;
  layout->row_bytes = png_get_rowbytes(png, info);
}

int ReadLayout(png_structp png, png_infop info, PngLayout* layout) {
  if (setjmp(png_jmpbuf(png)) != 0) return kFail;
  ReadLayoutUnguarded(png, info, layout);
  return kPass;
}

// All passes of the image into the rows, then the rest of the file up to IEND.
void ReadRowsUnguarded(png_structp png, png_bytepp rows) {
  png_read_image(png, rows);
  png_read_end(png, nullptr);
}

int ReadRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return kFail;
  ReadRowsUnguarded(png, rows);
  return kPass;
}

// libpng's last error message, kept for the refusal; owned by DecodePng.
struct PngErrorText {
  std::array<char, 160> text{};
};

// libpng's messages, in its own words, through the diagnostics so that they
// can be tied to their source, the error also kept for the refusal. An error
// handler must not return.
void OnPngError(png_structp png, png_const_charp message) {
  PrintLibraryMessage("error", message);
  auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
  if (error != nullptr && message != nullptr) {
    std::strncpy(error->text.data(), message, error->text.size() - 1);
  }
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp /*png*/, png_const_charp message) {
  PrintLibraryMessage("warning", message);
}

// Both libpng structures, destroyed on every way out of DecodePng. DecodePng's
// frame is never jumped across, so a destructor is safe here.
struct PngReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngReadStructs() = default;
  PngReadStructs(const PngReadStructs&) = delete;
  PngReadStructs& operator=(const PngReadStructs&) = delete;
  ~PngReadStructs() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

}  // namespace

std::uint32_t SwapBytes32(std::uint32_t value) {
  return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) |
         ((value & 0x00FF0000u) >> 8) | ((value & 0xFF000000u) >> 24);
}

void ReadPngHeader(PngHeader& header, SourceReader& source) {
  SourceRead(source, header.bytes.data(), kPngHeaderBytes);
  ParsePngHeader(header);
}

void ParsePngHeader(PngHeader& header) {
  const std::uint8_t* b = header.bytes.data();
  header.chunk_length = LoadPngNumber(b + kPngChunkLength);
  header.width = LoadPngNumber(b + kPngWidth);
  header.height = LoadPngNumber(b + kPngHeight);
  const std::uint8_t* type = b + kPngChunkType;
  PrintDiagnostic(
      "PNGHEADER--------------\n"
      "ChankSize: %u\n"
      "ChankName: %c%c%c%c\n"
      "Width: %u\n"
      "Height: %u\n"
      "Depth: %u\n"
      "ColorType: %u\n",
      header.chunk_length, type[0], type[1], type[2], type[3], header.width, header.height,
      static_cast<unsigned>(b[kPngBitDepth]), static_cast<unsigned>(b[kPngColorType]));
}

int IsPng(const PngHeader& header) {
  return std::equal(kSignature.begin(), kSignature.end(), header.bytes.begin() + kPngSignature)
             ? kPass
             : kFail;
}

namespace {

// Walks the chunks from the position to PLTE and reads it into palette. read(to,
// count) reads chunk bytes and returns how many it got; skip(bytes) passes over a
// chunk's data and CRC after its header, false when that leaves the file. Every
// step moves at least one chunk header on, and no chunk may reach past the end
// of the file, so the walk ends.
template <typename Read, typename Skip>
int WalkToPalette(Palette& palette, Read read, Skip skip) {
  for (;;) {
    std::array<std::uint8_t, kChunkHeaderBytes> chunk{};
    if (read(chunk.data(), chunk.size()) != chunk.size()) return kFail;
    const std::uint32_t length = LoadPngNumber(chunk.data());
    const std::uint8_t* type = chunk.data() + 4;

    if (IsChunkType(type, "PLTE")) {
      PrintDiagnostic(
          "PNGPALETTE--------------\n"
          "palSize: %u\n"
          "chank: %c%c%c%c\n",
          length, type[0], type[1], type[2], type[3]);
      // 256 entries at most, whatever the length says; what the file lacks is 0.
      palette.fill(0);
      read(palette.data(), std::min<std::size_t>(length, kPaletteBytes));
      return kPass;
    }
    if (IsChunkType(type, "IDAT") || IsChunkType(type, "IEND")) return kFail;
    if (!IsLetterType(type) || length > kMaxChunkLength) return kFail;
    if (!skip(static_cast<std::uint64_t>(length) + kChunkCrcBytes)) return kFail;
  }
}

}  // namespace

int ReadPngPalette(Palette& palette, SourceReader& source) {
  return WalkToPalette(
      palette, [&source](void* to, std::size_t count) { return SourceRead(source, to, count); },
      [&source](std::uint64_t skip) {
        SourceSkip(source, skip);
        return SourceTell(source) <= SourceLength(source);
      });
}

namespace {

// The reader as libpng reads it, and whether a read went past the end of the file.
// The reader as libpng reads it, and whether a read went past the end of the
// file. A file that ends inside an IDAT chunk is handed over as if that chunk
// held only the bytes there are (its length and CRC made to match) and IEND
// followed: libpng then decodes the rows those bytes hold and stops at "not
// enough image data" instead of at the read past the end.
struct PngInput {
  SourceReader* source = nullptr;
  bool cut = false;
  std::uint64_t patch_at = 0;  // where the cut chunk's length stands; 0 for none
  std::uint64_t tail_at = 0;   // where its data ends in the file
  std::array<std::uint8_t, 4> length{};
  std::array<std::uint8_t, 4 + 12> tail{};  // its CRC, then IEND
  std::uint64_t at = 0;                     // libpng's position in what it is handed
};

constexpr std::array<std::uint8_t, 12> kIend = {0,   0,   0,    0,    'I',  'E',
                                                'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// Finds the IDAT chunk the file ends inside and prepares its stand-in length,
// CRC and the IEND after it. Leaves the reader's position where it was.
void PrepareCutTail(PngInput* input) {
  SourceReader& source = *input->source;
  const std::uint64_t here = SourceTell(source);
  const std::uint64_t length = SourceLength(source);
  std::uint64_t at = kSignature.size();
  std::array<std::uint8_t, kChunkHeaderBytes> chunk{};
  for (;;) {
    SourceSeek(source, at);
    if (SourceRead(source, chunk.data(), chunk.size()) != chunk.size()) break;
    const std::uint64_t data_end = at + kChunkHeaderBytes + LoadPngNumber(chunk.data());
    if (data_end + kChunkCrcBytes <= length) {
      at = data_end + kChunkCrcBytes;
      continue;
    }
    if (!IsChunkType(chunk.data() + 4, "IDAT")) break;
    const std::uint64_t held = std::min(data_end, length) - (at + kChunkHeaderBytes);
    input->patch_at = at;
    input->tail_at = at + kChunkHeaderBytes + held;
    StoreBe32(input->length.data(), static_cast<std::uint32_t>(held));
    // The CRC covers the type and the data.
    uLong crc = crc32(0L, chunk.data() + 4, 4);
    std::array<std::uint8_t, 4096> block{};
    for (std::uint64_t left = held; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      SourceRead(source, block.data(), n);
      crc = crc32(crc, block.data(), static_cast<uInt>(n));
      left -= n;
    }
    StoreBe32(input->tail.data(), static_cast<std::uint32_t>(crc));
    std::copy(kIend.begin(), kIend.end(), input->tail.begin() + 4);
    break;
  }
  SourceSeek(source, here);
}

// libpng's reads, from the reader (through the stand-in tail of a cut IDAT):
// a read past the end of the file is an error.
void ReadFromSource(png_structp png, png_bytep out, png_size_t count) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t at = input->at;
    std::size_t got = 0;
    if (input->patch_at != 0 && at >= input->patch_at && at < input->patch_at + 4) {
      got =
          static_cast<std::size_t>(std::min<std::uint64_t>(count - done, input->patch_at + 4 - at));
      std::memcpy(out + done, input->length.data() + (at - input->patch_at), got);
    } else if (input->patch_at != 0 && at >= input->tail_at) {
      // Past the bytes the file holds: what fails from here on fails for the cut.
      input->cut = true;
      const std::uint64_t in_tail = at - input->tail_at;
      if (in_tail >= input->tail.size()) break;
      got = static_cast<std::size_t>(
          std::min<std::uint64_t>(count - done, input->tail.size() - in_tail));
      std::memcpy(out + done, input->tail.data() + in_tail, got);
    } else {
      std::uint64_t limit = count - done;
      if (input->patch_at != 0) {
        limit = std::min(limit, (at < input->patch_at ? input->patch_at : input->tail_at) - at);
      }
      SourceSeek(*input->source, at);
      got = SourceRead(*input->source, out + done, static_cast<std::size_t>(limit));
      if (got == 0) break;
    }
    done += got;
    input->at += got;
  }
  if (done != count) {
    input->cut = true;
    png_error(png, "Read Error");
  }
}

std::string Side(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Decodes with the io already chosen on `png` (the signature consumed), from
// input, a source of input_bytes in all. A file that ends once the image data
// has begun gives the rows it holds, the rest 0.
PixelBuffer DecodeWith(PngReadStructs& structs, const PngInput& input, std::uint64_t input_bytes,
                       const PngErrorText& error, std::string* reason) {
  auto refuse = [reason](std::string text) {
    if (reason != nullptr) *reason = std::move(text);
    return PixelBuffer{};
  };
  auto libpng_reason = [&] { return refuse(std::string("PNG: ") + error.text.data()); };
  PngLayout layout;
  if (ReadLayout(structs.png, structs.info, &layout) != kPass) {
    if (input.cut) return refuse("PNG: the file ends before its image data");
    return libpng_reason();
  }

  // After the transformations: one byte per index, three per truecolour pixel.
  const std::int64_t channels = layout.color_type == PNG_COLOR_TYPE_PALETTE ? 1 : 3;
  std::uint64_t bytes = 0;
  if (!PictureBytes(layout.width, layout.height, channels, &bytes) ||
      layout.row_bytes != static_cast<std::uint64_t>(layout.width) * channels) {
    return refuse("PNG: rows of an unexpected layout");
  }
  // A crafted header may claim far more picture than the file can hold.
  if (!WithinDecodeBudget(bytes, input_bytes, kPngExpansion)) {
    return refuse("PNG: a " + Side(layout.width, layout.height) + " picture is more than its " +
                  std::to_string(input_bytes) + " bytes could hold");
  }

  PixelBuffer picture = ObtainBuffer(bytes);
  if (picture.empty())
    return refuse("not enough memory for a " + Side(layout.width, layout.height) + " picture");
  std::vector<png_bytep> rows;
  try {
    rows.resize(layout.height);
  } catch (const std::bad_alloc&) {
    return refuse("not enough memory for a " + Side(layout.width, layout.height) + " picture");
  }
  for (png_uint_32 y = 0; y < layout.height; ++y) {
    rows[y] = picture.data() + static_cast<std::size_t>(y) * layout.row_bytes;
  }
  // Any other error here, also one in the trailing chunks, discards the picture.
  if (ReadRows(structs.png, rows.data()) != kPass && !input.cut) return libpng_reason();
  return picture;
}

bool CreateStructs(PngReadStructs& structs, PngErrorText* error) {
  structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, OnPngError, OnPngWarning);
  if (structs.png == nullptr) return false;
  structs.info = png_create_info_struct(structs.png);
  return structs.info != nullptr;
}

}  // namespace

PixelBuffer DecodePng(SourceReader& source, std::string* reason) {
  SourceSeek(source, 0);
  std::array<png_byte, 8> signature{};
  if (SourceRead(source, signature.data(), signature.size()) != signature.size() ||
      png_sig_cmp(signature.data(), 0, signature.size()) != 0) {
    if (reason != nullptr) *reason = "PNG: no PNG signature";
    return {};
  }
  PngErrorText error;
  PngReadStructs structs;
  if (!CreateStructs(structs, &error)) {
    if (reason != nullptr) *reason = "not enough memory for libpng";
    return {};
  }
  PngInput input;
  input.source = &source;
  input.at = signature.size();
  PrepareCutTail(&input);
  png_set_read_fn(structs.png, &input, ReadFromSource);
  return DecodeWith(structs, input, SourceLength(source), error, reason);
}
