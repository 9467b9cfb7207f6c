// Palette files of the command line, recognised by content, and the palette
// of an indexed picture.
//
// - ACT, 768 bytes: 256 entries of red, green, blue, loaded reversed as
//   ReadActPalette loads them (the last entry becomes index 0), or forward
//   (entry i becomes index i) when asked: most tools store them first to last.
// - ACT, 772 bytes: those 768 bytes, then the number of colours and the
//   transparent index, big-endian 16-bit each (0xFFFF: no transparent index).
//   The first 768 bytes are loaded exactly as a 768-byte file; the two numbers
//   are only reported.
// - GIMP palette (.gpl), text: the line "GIMP Palette", optional "Name:" and
//   "Columns:" lines, comments from '#', blank lines, and one "R G B [name]"
//   line per colour.
// - JASC-PAL (.pal), text: the lines "JASC-PAL", "0100", the number of colours
//   (1 to 256), then one "R G B" line per colour.
// Text palettes and the palettes of pictures keep their order: entry i
// becomes index i. Indices past the last entry take index 0's colour, so that
// fill never wins a match.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "formats/image.h"

constexpr int kPaletteFileAct = 1;
constexpr int kPaletteFileActCounted = 2;
constexpr int kPaletteFileGimp = 3;
constexpr int kPaletteFileJasc = 4;
constexpr int kPaletteFileImage = 5;

constexpr std::int64_t kActCountedFileBytes = 772;
constexpr std::size_t kActCountOffset = 768;
constexpr std::size_t kActTransparentOffset = 770;
constexpr std::uint16_t kActNoTransparent = 0xFFFF;
// Text palettes longer than this are refused before they are read.
constexpr std::int64_t kMaxTextPaletteBytes = 1 << 20;

// The order an ACT file's entries are loaded in.
constexpr int kActReversed = 0;  // entry 255 - i becomes index i, as the window reads them
constexpr int kActForward = 1;   // entry i becomes index i

struct PaletteFileInfo {
  int kind = 0;                  // kPaletteFile...
  int act_order = kActReversed;  // the two ACT kinds: the order they were loaded in
  int colours = 0;               // entries the file holds (for a 772-byte ACT: its count)
  int transparent = -1;          // a 772-byte ACT's transparent index; -1 for none
  int image_kind = 0;  // for kPaletteFileImage: kSourcePcx, kSourceBmp ... (source_kinds.h)
};

// Reads the palette file on stream (at its start) into palette, an ACT file in
// act_order. kPass, or kFail with error saying what is wrong, naming the line
// or byte at fault; palette is then unchanged.
int ReadPaletteFile(std::FILE* stream, Palette& palette, PaletteFileInfo* info, std::string* error,
                    int act_order = kActReversed);

// "forward" or "reversed".
const char* ActOrderName(int act_order);

// Takes the palette of the indexed picture on stream (a PCX of one plane or of
// the planar layouts, a BMP of up to 8 bits, a PNG of colour type 3, a GIF, a
// colour-mapped TGA), as the conversion reads it for its colours.
// kPass, or kFail with the reason; palette is then unchanged.
int ReadImagePalette(std::FILE* stream, Palette& palette, PaletteFileInfo* info,
                     std::string* error);

// A few words for info's kind: "768-byte ACT", "GIMP palette", "indexed PNG"...
std::string DescribePaletteFile(const PaletteFileInfo& info);
