// Probing and decoding a source file held in memory: the same steps as on its
// stream, with the same results, and the truecolour BMP rows matched to the
// target palette where they lie in the file, so their RGB picture is never
// made; truecolour PNG rows are matched as soon as they are decoded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/job.h"
#include "convert/palette.h"
#include "convert/source_stats.h"
#include "formats/bmp/bmp.h"
#include "formats/image.h"
#include "formats/pcx/pcx.h"
#include "formats/png/png_reader.h"

// The header records one probe reads; which of them hold data depends on kind.
struct SourceHeaders {
  int kind = kSourceNone;
  PcxHeader pcx;
  BITMAPFILEHEADER bmp_file;
  int bmp_kind = kBmpOtherHeader;
  BITMAPCOREHEADER bmp_core;
  BITMAPINFOHEADER bmp_info;
  PngHeader png;
};

// The most bytes any probe reads: the PCX header.
constexpr std::size_t kProbeBytes = kPcxHeaderBytes;

// A truecolour BMP the file holds only part of is matched in strips of about
// this many pixels, its missing bytes read as 0: the strip stays in cache and
// the matcher's table is built a few hundred times for the largest pictures.
constexpr std::size_t kStripPixels = std::size_t{1} << 16;

// What one source decodes to: indices into its own palette, RGB, or indices
// into the target palette already (matched). noted: matched with its misses
// counted in misses, complete, so they need not be counted
// from the RGB picture.
struct DecodedSource {
  int result = kConverted;
  int format = kFormatUnknown;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool indexed = false;
  bool matched = false;
  bool noted = false;
  MissCounts misses;
  PixelBuffer pixels;
  Palette palette{};
};

// Whether a width or height can be converted: 1 to kMaxSide.
bool IsSideSupported(std::int64_t side);

// A BMP's fields as its header kind holds them: height as stored (negative
// for rows stored top first), bits per pixel, where the header ends.
struct BmpGeometry {
  std::int32_t height = 0;
  std::uint16_t bits = 0;
  std::uint64_t header_end = 0;
};

// Reads the geometry of the BMP the probe found; sets d->width and d->height
// (the rows), or d->result to kUnsupportedSize.
BmpGeometry BmpGeometryOf(const SourceHeaders& h, DecodedSource* d);

// ProbeSource's tests on the first bytes of a file (at most kProbeBytes are
// looked at): the kind, with the headers it read in h.
int ProbeSourceBytes(const std::uint8_t* data, std::size_t size, SourceHeaders* h);

// Probes and decodes the whole file in file, matching truecolour BMP rows, and
// the rows of a truecolour PNG the libdeflate decoder takes, to *target on the
// way; with target null they are decoded to RGB, a BMP's in file's own buffer
// when the picture fits in it (file is then taken). h gets the headers the
// probe read. Afterwards d->pixels holds what the header announced, or
// d->result says why not (the caller checks the size). With note set (and a
// target) the matcher notes the misses of those rows too; should they be too
// many to note, the RGB picture is made instead, as with target null. The PNG
// rows, and the rows of a BMP cut short, are matched in strips of about
// strip_pixels pixels.
void DecodeSourceBytes(PixelBuffer& file, const Palette* target, SourceHeaders* h, DecodedSource* d,
                       bool note = false, std::size_t strip_pixels = kStripPixels);
