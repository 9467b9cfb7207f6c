// Helpers shared by the fuzz targets: a reusable file stream holding the
// input, and a check that aborts so libFuzzer keeps the input as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "formats/image.h"
#include "formats/source_reader.h"

// The input as a real file stream (seeks and reads behave as on a source
// file), positioned at its start. The same file is rewritten on every call.
std::FILE* InputStream(const std::uint8_t* data, std::size_t size);

// A reader over the input as a real file: read whole, or with window set
// through a window of a few bytes refilled from the file.
SourceReader InputReader(const std::uint8_t* data, std::size_t size, bool window);

// A copy of the input; when it starts with the PNG signature, every chunk's
// CRC is recomputed, so mutations reach libpng's parsing instead of stopping
// at its CRC check.
std::vector<std::uint8_t> WithPngCrcs(const std::uint8_t* data, std::size_t size);

// A picture for the writers' round trips, read from an input of width - 1 and
// height - 1 (two little-endian 16-bit numbers), 768 palette bytes, then the
// pixels, repeated to fill the picture (0 when there are none). A picture
// larger than max_pixels keeps fewer rows. False when the input is too short,
// a side is over 65535, or the picture cannot be kept that small.
struct InputPicture {
  std::size_t width = 0;
  std::size_t height = 0;
  Palette palette{};
  std::vector<std::uint8_t> pixels;
};
bool PictureFromInput(const std::uint8_t* data, std::size_t size, std::size_t max_pixels,
                      InputPicture* picture);

// An empty scratch stream for written output, positioned at its start.
std::FILE* ScratchStream();

// A folder of this process's own under the system's temporary folder, made on
// first use and removed at exit.
const char* ProcessTempDir();

[[noreturn]] void FuzzFail(const char* file, int line, const char* what);

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : FuzzFail(__FILE__, __LINE__, #condition))
