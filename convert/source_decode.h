// Probing and decoding a source file held in memory: the same steps as on its
// stream, with the same results, and the truecolour BMP rows matched to the
// target palette as they are read, so their RGB picture is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/job.h"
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

// What one source decodes to: indices into its own palette, RGB, or indices
// into the target palette already (matched).
struct DecodedSource {
  int result = kConverted;
  int format = kFormatUnknown;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool indexed = false;
  bool matched = false;
  PixelBuffer pixels;
  Palette palette{};
};

// ProbeSource's tests on the first bytes of a file (at most kProbeBytes are
// looked at): the kind, with the headers it read in h.
int ProbeSourceBytes(const std::uint8_t* data, std::size_t size, SourceHeaders* h);

// Probes and decodes the whole file in file, matching truecolour BMP rows to
// *target on the way; with target null they are decoded to RGB, in file's own
// buffer when the picture fits in it (file is then taken). h gets the headers
// the probe read. Afterwards d->pixels holds what the header announced, or
// d->result says why not (the caller checks the size).
void DecodeSourceBytes(PixelBuffer& file, const Palette* target, SourceHeaders* h,
                       DecodedSource* d);
