// The classic PCX layouts besides the 8-bit ones: 1 bit in 1, 2, 3 or 4
// planes, and 4 bits in 1 plane.
//
// Each row holds one scan line per plane, each bytesPerLine bytes long after
// run-length decoding (the codes of formats/pcx/pcx.h; a run never carries
// over into the next scan line). A pixel's index gathers bit x of every
// plane's line, plane 0 giving the lowest bit; at 4 bits a byte holds two
// pixels, the first in its high nibble. One plane of 1 bit is black (0) and
// white (1); the others index the 16-colour palette of header bytes 16 to 63
// (red, green, blue).
#pragma once

#include <cstdint>
#include <string>

#include "formats/image.h"
#include "formats/pcx/pcx.h"
#include "formats/source_reader.h"

// kPass when the header's bits and planes are one of these layouts.
int IsPcxPlanarLayout(const PcxHeader& header);

// Why a run-length PCX header is of no layout this program reads, or "" when it
// is of one (8 bits in 1, 3 or 4 planes, or a planar layout above). Encoding 0
// (no run-length encoding) is named too.
std::string PcxLayoutRefusal(const PcxHeader& header);

// The palette of a planar layout: black and white, or the header's 16 colours;
// the rest black.
Palette PcxPlanarPalette(const PcxHeader& header);

// Decodes a planar layout from the reader's position (the first byte after
// the header) into width * height indices, top row first. Pixels the data
// does not reach are 0. Empty when the size is below 1, is more than the rest
// of the file could encode, or cannot be had.
PixelBuffer DecodePcxPlanar(const PcxHeader& header, SourceReader& reader);
