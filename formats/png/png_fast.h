// A second PNG decoder for whole files held in memory, on libdeflate: the
// IDAT data gathered, inflated in one call into exactly the filtered size,
// unfiltered (filters 0 to 4, Adam7) and converted as DecodePng converts.
//
// It takes only files whose every chunk it checks (CRCs, order, lengths, the
// zlib check value) and declines anything else, so that libpng, the reference,
// decides those. DecodePngSource is the one entry the conversion uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/image.h"
#include "formats/source_reader.h"

// DecodePngFast results.
constexpr int kPngFastDecoded = 0;
constexpr int kPngFastDeclined = 1;

// Decodes the file of `size` bytes at data into *picture, every colour type
// and depth as DecodePng decodes it (indices for colour type 3, red-green-blue
// for the others). kPngFastDeclined, with *picture empty, for anything it
// does not take: then DecodePng may still decode or refuse the file.
int DecodePngFast(const std::uint8_t* data, std::size_t size, PixelBuffer* picture);

// DecodePngFast when the reader holds the file whole, and DecodePng when it
// does not or the fast path declines: the pixels DecodePng gives, empty when
// DecodePng refuses.
PixelBuffer DecodePngSource(SourceReader& source, std::string* reason = nullptr);
