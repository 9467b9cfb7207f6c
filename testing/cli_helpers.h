// Palettes, pictures and text the tests of quorvane-convert compare.
#ifndef QUORVANE_TESTING_CLI_HELPERS_H_
#define QUORVANE_TESTING_CLI_HELPERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "formats/image.h"
#include "testing/test_util.h"

struct Rgb {
  std::uint8_t r, g, b;
};

// Entries in order, the rest filled with the first entry's colour.
Palette Ordered(const std::vector<Rgb>& entries);

// The palette as loaded from a file: working index i holds file entry 255 - i.
Palette Reversed(const Palette& file);

Bytes Text(const std::string& text);

// DistinctPalette as a 768-byte ACT file, entry 0 first.
Bytes Act768();

// DistinctPalette as a 772-byte ACT file with the given colour count and
// transparent index.
Bytes Act772(unsigned count, unsigned transparent);

// A small RGB BMP whose colours are palette entries (seed + 5i) mod `entries`;
// seed and size make pictures differ.
Bytes PalettePicture(int seed, int width, int height, int entries = 256);

// Standard error without the run's closing summary line, whose time varies.
std::string WithoutSummary(const std::string& err);

// The shell prefix that runs a command in folder; empty for an empty folder.
std::string InFolder(const std::string& folder);

#endif  // QUORVANE_TESTING_CLI_HELPERS_H_
