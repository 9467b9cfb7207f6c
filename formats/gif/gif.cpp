#include "formats/gif/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "formats/buffer.h"
#include "formats/bytes.h"

namespace {

constexpr std::size_t kImageDescriptorBytes = 9;
constexpr std::size_t kDescriptorFlags = 8;
constexpr std::uint8_t kHasColourTable = 0x80;
constexpr std::uint8_t kColourTableSize = 0x07;

// One 12-bit code can stand for a string of 4096 pixels.
constexpr std::uint64_t kGifExpansion = 4096;

struct InterlacePass {
  std::size_t first;
  std::size_t step;
};
constexpr InterlacePass kPasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

// The reader handed to giflib as its stream: a read past the end gives what
// is left.
int ReadFromSource(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<SourceReader*>(gif->UserData);
  if (count <= 0) return 0;
  return static_cast<int>(SourceRead(*reader, out, static_cast<std::size_t>(count)));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using UniqueGif = std::unique_ptr<GifFileType, GifCloser>;

// giflib's own words for an error code.
std::string GifReason(int error) {
  const char* text = GifErrorString(error);
  return std::string("GIF: ") + (text != nullptr ? text : "cannot be read");
}

// The file ended where giflib wanted more.
bool IsCut(int error) { return error == D_GIF_ERR_READ_FAILED || error == D_GIF_ERR_EOF_TOO_SOON; }

// The LZW minimum code size of the image whose descriptor starts at the
// position, or -1 when the file ends before it. The position is kept.
int CodeSizeHere(SourceReader& reader) {
  const std::uint64_t here = SourceTell(reader);
  std::array<std::uint8_t, kImageDescriptorBytes> descriptor{};
  int code_size = -1;
  if (SourceRead(reader, descriptor.data(), descriptor.size()) == descriptor.size()) {
    const std::uint8_t flags = descriptor[kDescriptorFlags];
    if ((flags & kHasColourTable) != 0) {
      SourceSkip(reader, std::uint64_t{3} << ((flags & kColourTableSize) + 1));
    }
    code_size = SourceByte(reader);
  }
  SourceSeek(reader, here);
  return code_size;
}

void CopyColours(const ColorMapObject* map, Palette* palette) {
  palette->fill(0);
  if (map == nullptr || map->Colors == nullptr) return;
  const int count = std::min(map->ColorCount, 256);
  for (int i = 0; i < count; ++i) {
    (*palette)[3 * i] = map->Colors[i].Red;
    (*palette)[3 * i + 1] = map->Colors[i].Green;
    (*palette)[3 * i + 2] = map->Colors[i].Blue;
  }
}

// Passes over the data sub-blocks of the image or extension giflib has just
// opened. False when the file does not let it.
bool SkipImageData(GifFileType* gif) {
  int code_size = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &code_size, &block) != GIF_OK) return false;
  while (block != nullptr) {
    if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

bool SkipExtension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

// Counts the images after the first, as far as the file can be read.
int CountLaterImages(GifFileType* gif) {
  int images = 0;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) != GIF_OK) return images;
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE:
        if (DGifGetImageDesc(gif) != GIF_OK) return images;
        ++images;
        if (!SkipImageData(gif)) return images;
        break;
      case EXTENSION_RECORD_TYPE:
        if (!SkipExtension(gif)) return images;
        break;
      default:
        return images;
    }
  }
}

// Reads the rows of the image giflib has just opened into pixels, in their
// stored order. False with *error when a row could not be read; the rows (and
// the part of a row) read before it stay.
bool ReadRows(GifFileType* gif, std::size_t width, std::size_t height, bool interlaced,
              PixelBuffer& pixels, int* error) {
  const int line = static_cast<int>(width);
  auto read = [&](std::size_t y) {
    if (DGifGetLine(gif, pixels.data() + y * width, line) == GIF_OK) return true;
    *error = gif->Error;
    return false;
  };
  if (!interlaced) {
    for (std::size_t y = 0; y < height; ++y) {
      if (!read(y)) return false;
    }
    return true;
  }
  for (const InterlacePass& pass : kPasses) {
    for (std::size_t y = pass.first; y < height; y += pass.step) {
      if (!read(y)) return false;
    }
  }
  return true;
}

}  // namespace

int IsGif(const std::uint8_t* data, std::size_t size) {
  if (size < kGifSignatureBytes) return kFail;
  const bool gif = std::memcmp(data, "GIF87a", kGifSignatureBytes) == 0 ||
                   std::memcmp(data, "GIF89a", kGifSignatureBytes) == 0;
  return gif ? kPass : kFail;
}

int FindGifImageSize(SourceReader& reader, std::int32_t* width, std::int32_t* height,
                     std::string* reason) {
  constexpr std::size_t kScreenBytes = 7;
  std::array<std::uint8_t, kGifSignatureBytes + kScreenBytes> head{};
  SourceSeek(reader, 0);
  if (SourceRead(reader, head.data(), head.size()) != head.size()) {
    *reason = "GIF: the file ends inside its screen descriptor";
    return kFail;
  }
  const std::uint8_t flags = head[kGifSignatureBytes + 4];
  if ((flags & kHasColourTable) != 0) {
    SourceSkip(reader, std::uint64_t{3} << ((flags & kColourTableSize) + 1));
  }
  // Extensions ('!', a label, then sub-blocks up to an empty one) until ','.
  for (;;) {
    const int record = SourceByte(reader);
    if (record == ',') break;
    if (record == ';') {
      *reason = "GIF: the file holds no image";
      return kFail;
    }
    if (record != '!' || SourceByte(reader) < 0) {
      *reason = record < 0 ? "GIF: the file ends before its first image"
                           : "GIF: a record of type " + std::to_string(record) + " is not valid";
      return kFail;
    }
    for (int block = SourceByte(reader); block != 0; block = SourceByte(reader)) {
      if (block < 0) {
        *reason = "GIF: the file ends before its first image";
        return kFail;
      }
      SourceSkip(reader, static_cast<std::uint64_t>(block));
    }
  }
  std::array<std::uint8_t, kImageDescriptorBytes> descriptor{};
  if (SourceRead(reader, descriptor.data(), descriptor.size()) != descriptor.size()) {
    *reason = "GIF: the file ends inside the first image's descriptor";
    return kFail;
  }
  *width = LoadLe16(descriptor.data() + 4);
  *height = LoadLe16(descriptor.data() + 6);
  return kPass;
}

int DecodeGif(SourceReader& reader, GifPicture* picture, std::string* reason) {
  picture->pixels.clear();
  auto refuse = [&](std::string text) {
    picture->pixels.clear();
    if (reason != nullptr) *reason = std::move(text);
    return kFail;
  };
  std::array<std::uint8_t, kGifSignatureBytes> signature{};
  SourceSeek(reader, 0);
  const std::size_t held = SourceRead(reader, signature.data(), signature.size());
  if (IsGif(signature.data(), held) != kPass) return refuse("GIF: no GIF signature");
  SourceSeek(reader, 0);
  int error = 0;
  UniqueGif gif(DGifOpen(&reader, ReadFromSource, &error));
  if (gif == nullptr) return refuse(GifReason(error));

  // Up to the first image, passing over the extensions before it.
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return refuse(GifReason(gif->Error));
    if (record == IMAGE_DESC_RECORD_TYPE) break;
    if (record == TERMINATE_RECORD_TYPE) return refuse("GIF: the file holds no image");
    if (record != EXTENSION_RECORD_TYPE || !SkipExtension(gif.get())) {
      return refuse(GifReason(gif->Error));
    }
  }
  const int code_size = CodeSizeHere(reader);
  if (code_size > kGifMaxCodeSize) {
    return refuse("GIF: LZW minimum code size " + std::to_string(code_size) + " is above 8");
  }
  if (DGifGetImageDesc(gif.get()) != GIF_OK) return refuse(GifReason(gif->Error));

  const GifImageDesc& image = gif->Image;
  if (image.Width < 1 || image.Height < 1 || image.Width > kMaxSide || image.Height > kMaxSide) {
    return refuse("GIF: the first image is " + std::to_string(image.Width) + " x " +
                  std::to_string(image.Height) + " pixels");
  }
  const auto width = static_cast<std::size_t>(image.Width);
  const auto height = static_cast<std::size_t>(image.Height);
  std::uint64_t bytes = 0;
  if (!PictureBytes(image.Width, image.Height, 1, &bytes) ||
      !WithinDecodeBudget(bytes, SourceRemaining(reader), kGifExpansion)) {
    return refuse("GIF: a " + std::to_string(width) + " x " + std::to_string(height) +
                  " image is more than the file could hold");
  }
  PixelBuffer pixels = ObtainBuffer(bytes);
  if (pixels.empty()) return refuse("not enough memory");
  const ColorMapObject* table = image.ColorMap != nullptr ? image.ColorMap : gif->SColorMap;
  CopyColours(table, &picture->palette);
  picture->colours = table != nullptr ? std::min(table->ColorCount, 256) : 0;

  int row_error = 0;
  if (!ReadRows(gif.get(), width, height, image.Interlace, pixels, &row_error)) {
    // A file cut in its image data converts with what it holds.
    if (!IsCut(row_error)) return refuse(GifReason(row_error));
    picture->images = 1;
  } else {
    picture->images = 1 + CountLaterImages(gif.get());
  }
  picture->width = static_cast<std::int32_t>(width);
  picture->height = static_cast<std::int32_t>(height);
  picture->pixels = std::move(pixels);
  return kPass;
}
