// GIF sources, decoded by giflib.
//
// A GIF file is the 6-byte signature "GIF87a" or "GIF89a", the logical screen
// descriptor (width, height, flags, background, aspect: 7 bytes; flags bit 7
// announces a global colour table of 3 << ((flags & 7) + 1) bytes), then
// records: ',' an image (a 9-byte descriptor of left, top, width, height,
// flags, its own colour table when flag bit 7 is set, bit 6 for interlaced
// rows; then the LZW minimum code size and the data sub-blocks), '!' an
// extension, ';' the end. Numbers are little-endian.
//
// Only the first image is taken, at its own size, with its local colour table
// or else the global one. Interlaced rows come in four passes: every 8th row
// from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/image.h"
#include "formats/source_reader.h"

constexpr std::size_t kGifSignatureBytes = 6;
constexpr std::uint8_t kGifMaxCodeSize = 8;

struct GifPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Palette palette{};   // entries past the table (or all, with no table) are black
  int images = 0;      // images in the file, counted as far as it can be read
  int colours = 0;     // entries of the colour table taken; 0 with none
  PixelBuffer pixels;  // one index a byte, top row first
};

// kPass when the file starts with "GIF87a" or "GIF89a".
int IsGif(const std::uint8_t* data, std::size_t size);

// Walks the reader's file from its start to the first image's descriptor
// without decoding anything: kPass with its size, or kFail with *reason (the
// file ends first, or holds no image). Moves the position.
int FindGifImageSize(SourceReader& reader, std::int32_t* width, std::int32_t* height,
                     std::string* reason);

// Decodes the first image of the reader's file into *picture.
// A file that ends inside the image data decodes: the pixels it does not reach
// are 0. kPass; or kFail, with picture->pixels empty and *reason (when given)
// saying why: giflib's own words for damaged data, a minimum code size above
// 8, a picture below 1 or above 65535 a side, or more than the file could
// encode, or memory running out.
int DecodeGif(SourceReader& reader, GifPicture* picture, std::string* reason);
