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

// Takes rows first_row to first_row + rows - 1 of a picture being decoded, as
// DecodePngFast gives them, one after the other at pixels.
using PngRowSink = void (*)(void* context, std::size_t first_row, std::size_t rows,
                            const std::uint8_t* pixels);

// DecodePngFast, also handing every row of the picture to sink, in order: a
// non-interlaced picture's in strips of about strip_pixels pixels as soon as
// they are unfiltered and converted (while they are still in cache), an
// interlaced one's at its end. Declined, sink may have taken some rows: what
// it made of them is to be dropped.
int DecodePngFastRows(const std::uint8_t* data, std::size_t size, std::size_t strip_pixels,
                      PngRowSink sink, void* context, PixelBuffer* picture);

// Takes rows first_row to first_row + rows - 1 of an 8-bit RGB or RGBA
// picture as they are unfiltered, before they are converted: row k's pixels
// at top + k * stride, step bytes each (3, or 4 with alpha last).
using PngStoredRowSink = void (*)(void* context, std::size_t first_row, std::size_t rows,
                                  const std::uint8_t* top, std::size_t stride, std::size_t step);

// DecodePngFastRows for a non-interlaced picture of 8-bit RGB or RGBA, handing
// its rows to sink as stored, in strips, and making no picture of its own;
// kPngFastDeclined for any other layout (before sink takes a row) and for all
// that DecodePngFast declines.
int DecodePngFastStoredRows(const std::uint8_t* data, std::size_t size, std::size_t strip_pixels,
                            PngStoredRowSink sink, void* context);

// DecodePngFast when the reader holds the file whole, and DecodePng when it
// does not or the fast path declines: the pixels DecodePng gives, empty when
// DecodePng refuses.
PixelBuffer DecodePngSource(SourceReader& source, std::string* reason = nullptr);

// One row's filter undone in place: `count` bytes at row (after the filter
// byte), `bpp` bytes a pixel, prior the row above unfiltered or null for the
// first; false for a filter type above 4. UnfilterPngRow is the decoder's own
// (SSE2 for three and four bytes a pixel where the build has it),
// UnfilterPngRowPlain the plain loops it falls back on: the two agree on
// every input.
bool UnfilterPngRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                    std::size_t count, std::size_t bpp);
bool UnfilterPngRowPlain(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                         std::size_t count, std::size_t bpp);
