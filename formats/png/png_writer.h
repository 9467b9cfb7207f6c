// Truecolour PNG output, row by row, through libpng's sequential write
// interface: 8-bit red, green, blue, not interlaced.
#pragma once

#include <cstdint>
#include <cstdio>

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
