/*
 * Builds the palettes, ACT bytes and BMP pictures that tests feed to a run or compare with its
 * results. The ACT files and pictures take their colours from DistinctPalette, so they agree with
 * one another. The text helpers work at either end of a run: a prefix before its command, a trim
 * of its standard error afterwards.
 */
#include "testing/cli_helpers.h"

#include "testing/fixtures.h"

Palette Ordered(const std::vector<Rgb>& entries) {
  Palette p{};
  for (std::size_t i = 0; i < 256; ++i) {
    // entries must hold at least one colour: every index past its end reads entries[0].
    const Rgb& c = entries[i < entries.size() ? i : 0];
    p[3 * i] = c.r;
    p[3 * i + 1] = c.g;
    p[3 * i + 2] = c.b;
  }
  return p;
}

Palette Reversed(const Palette& file) {
  Palette p{};
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) p[3 * i + c] = file[3 * (255 - i) + c];
  }
  return p;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Act768() {
  const Palette file = DistinctPalette();
  return Bytes(file.begin(), file.end());
}

Bytes Act772(unsigned count, unsigned transparent) {
  const Palette file = DistinctPalette();
  Bytes bytes(file.begin(), file.end());
  for (unsigned value : {count, transparent}) {
    // High byte first: a count of 256 becomes 1, 0.
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

Bytes PalettePicture(int seed, int width, int height, int entries) {
  const Palette file = DistinctPalette();
  Bytes rgb;
  for (int i = 0; i < width * height; ++i) {
    const int entry = (seed + i * 5) % entries;
    rgb.insert(rgb.end(), {file[3 * entry], file[3 * entry + 1], file[3 * entry + 2]});
  }
  return MakeBmp({.width = width, .height = height, .pixels = rgb});
}

std::string WithoutSummary(const std::string& err) {
  const std::size_t at = err.rfind("summary: ");
  // Cuts only where the last "summary: " begins a line; otherwise the text stays whole.
  return at == std::string::npos || (at != 0 && err[at - 1] != '\n') ? err : err.substr(0, at);
}

std::string InFolder(const std::string& folder) {
  return folder.empty() ? "" : "cd " + ShellQuote(folder) + " && ";
}
