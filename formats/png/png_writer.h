// PNG output: truecolour pictures row by row through libpng's sequential
// write interface (8-bit red, green, blue, not interlaced), and palette
// pictures whole, their chunks written here.
//
// A palette picture is the 8-byte signature, IHDR (width, height, bit depth 8,
// colour type 3, compression, filter and interlace methods 0), PLTE with all
// 256 red, green, blue entries in index order, optionally tRNS, then IDAT
// chunks whose data together is one zlib stream of the rows, each row one
// filter byte (0, none) and its width index bytes, and an empty IEND. A chunk
// is a 4-byte big-endian data length, 4 type bytes, the data and the CRC-32 of
// type and data. A tRNS chunk shorter than the palette leaves the entries it
// does not reach opaque, so the one byte 0 makes index 0 alone transparent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/image.h"

// One picture being written. The libpng structures are held without their
// types so this header does not bring png.h along.
struct PngRgbWriter {
  void* png = nullptr;
  void* info = nullptr;
};

// Starts a width x height picture on out (opened "wb"), writing the header.
// kPass, or kFail (EndPngRgb must still be called).
int BeginPngRgb(std::FILE* out, std::uint32_t width, std::uint32_t height, PngRgbWriter* writer);

// Writes the next row of width * 3 bytes. kPass or kFail.
int WritePngRgbRow(PngRgbWriter* writer, const std::uint8_t* row);

// Writes the end of the file when complete is non-zero, then releases the
// structures. kPass when the picture was finished; the caller closes out.
int EndPngRgb(PngRgbWriter* writer, int complete);

// The most data one IDAT chunk carries; a longer stream goes on in further
// IDAT chunks.
constexpr std::size_t kPngIdatChunkBytes = std::size_t{1} << 20;

// Writes width x height index bytes (top row first, no padding) to stream as
// a palette PNG with palette as its 256 entries, its rows unfiltered and
// compressed by DeflateRows; transparent non-zero adds the one-byte tRNS
// chunk. Width and height are 1..65535. kPass, or kFail when the buffers
// cannot be had (the stream may then hold part of the file); write errors
// show in ferror(stream).
int WritePngIndexed(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                    const Palette& palette, int transparent, std::FILE* stream);
