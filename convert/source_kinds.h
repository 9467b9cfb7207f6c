// The kinds of source and the one prober and dispatcher over them.
//
// Every kind is one row of kSourceKinds: a probe that judges the first bytes
// of the file, and a decoder over its SourceReader. The window's intake, the
// command line, the palette taken from a picture and the tests all probe and
// decode through here, whether the reader holds the file whole or a window of
// it. Adding a kind is one probe, one decoder and one row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/source_stats.h"
#include "formats/image.h"
#include "formats/source_reader.h"

// The kinds; kSourceNone for a file no probe takes.
constexpr int kSourceNone = 0;
constexpr int kSourcePcx = 1;
constexpr int kSourceBmp = 2;
constexpr int kSourcePng = 3;
constexpr int kSourceTga = 4;
constexpr int kSourceGif = 5;

// The most bytes from the start of a file that a probe is handed: the PCX
// header's 128.
constexpr std::size_t kProbeBytes = 128;

// A probe's verdict on the first bytes.
constexpr int kProbeNo = 0;       // not this kind; the next probe is asked
constexpr int kProbeTaken = 1;    // this kind, with the facts below filled in
constexpr int kProbeCut = 2;      // this kind's header fields as far as the file holds
                                  // them, but it ends inside the header
constexpr int kProbeRefused = 3;  // this kind, of a variant not read: reason says which

// What the prober learned of a source, from its header alone.
struct SourceProbe {
  int kind = kSourceNone;
  int verdict = kProbeNo;
  int format = kFormatUnknown;
  std::int64_t width = 0;  // as the header states them; the rows for height
  std::int64_t height = 0;
  int channels = 0;  // bytes per decoded pixel: 1 for indices, 3 for red, green, blue
  std::array<std::uint8_t, kProbeBytes> first{};  // the file's first bytes
  std::size_t held = 0;                           // of which the file holds this many
  // kProbeRefused, or no kind at all: what the file was found to be, as a
  // refusal ("BMP compression 4 (JPEG) is not supported", "a JPEG image: not
  // read ..."), and the kind's short name when known ("bmp", "jpeg").
  std::string reason;
  const char* kind_name = nullptr;
};

// A truecolour source the file holds only part of is matched in strips of
// about this many pixels, its missing bytes read as 0: the strip stays in
// cache and the matcher's table is built a few hundred times for the largest
// pictures.
constexpr std::size_t kStripPixels = std::size_t{1} << 16;

// What the caller would have of a decoder beyond the plain picture. With a
// target, a decoder may match truecolour rows to it where they lie instead of
// making the RGB picture (noting the misses with note set); with none it
// gives the source's own pixels.
struct DecodeWish {
  const Palette* target = nullptr;
  bool note = false;
  std::size_t strip_pixels = kStripPixels;
};

// What one source decodes to: indices into its own palette (indexed), RGB, or
// indices into the target palette already (matched). noted: matched with its
// misses counted in misses, complete, so they need not be counted from the
// RGB picture.
struct DecodedSource {
  int result = 0;  // kConverted, or why not (convert/job.h)
  int format = kFormatUnknown;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool indexed = false;
  bool matched = false;
  bool noted = false;
  MissCounts misses;
  PixelBuffer pixels;
  Palette palette{};
  // Why the source is refused, in the words of its probe or decoder; empty
  // when there is no more to say than the result's own words.
  std::string reason;
  const char* kind_name = nullptr;  // as SourceProbe::kind_name
  int images = 1;                   // pictures the file holds; the first is taken
};

struct SourceKind {
  int kind;
  // Judges probe->first (probe->held bytes; the reader stands at the start
  // and may be read further); on kProbeTaken fills format, width, height and
  // channels. Prints the readers' header lines a kind has.
  int (*probe)(SourceReader& reader, SourceProbe* probe);
  // Decodes the source the probe took into d (pixels, palette, indexed,
  // matched, noted), the sides already found supported. A picture it cannot
  // give leaves d->pixels empty or short.
  void (*decode)(SourceReader& reader, const SourceProbe& probe, const DecodeWish& wish,
                 DecodedSource* d);
  const char* name;  // "pcx", "bmp" ...
};

// The kinds in the order they are tried: PCX, BMP, PNG, GIF, then TGA, which
// has no signature.
extern const SourceKind kSourceKinds[];
extern const std::size_t kSourceKindCount;

// The rows' probes and decoders, one pair per kind (convert/source_KIND.cpp).
int ProbePcxKind(SourceReader& reader, SourceProbe* probe);
void DecodePcxKind(SourceReader& reader, const SourceProbe& probe, const DecodeWish& wish,
                   DecodedSource* d);
int ProbeBmpKind(SourceReader& reader, SourceProbe* probe);
void DecodeBmpKind(SourceReader& reader, const SourceProbe& probe, const DecodeWish& wish,
                   DecodedSource* d);
int ProbePngKind(SourceReader& reader, SourceProbe* probe);
void DecodePngKind(SourceReader& reader, const SourceProbe& probe, const DecodeWish& wish,
                   DecodedSource* d);
int ProbeGifKind(SourceReader& reader, SourceProbe* probe);
void DecodeGifKind(SourceReader& reader, const SourceProbe& probe, const DecodeWish& wish,
                   DecodedSource* d);
int ProbeTgaKind(SourceReader& reader, SourceProbe* probe);
void DecodeTgaKind(SourceReader& reader, const SourceProbe& probe, const DecodeWish& wish,
                   DecodedSource* d);

// The refusal of a picture its decoder gave no pixels for: "KIND: a W x H
// picture is more than its N bytes could hold" when the file is too small for
// it at `expansion` picture bytes per file byte, else "not enough memory for a
// W x H picture".
std::string EmptyPictureReason(const char* kind, std::int64_t width, std::int64_t height,
                               int channels, std::uint64_t file_bytes, std::uint64_t expansion);

// Whether a width or height can be converted: 1 to kMaxSide.
bool IsSideSupported(std::int64_t side);

// Reads the first bytes and asks each kind's probe in turn; the first that
// takes or finds the file cut wins: PCX (manufacturer 10, encoding 1, 8 bits
// per plane, 1, 3 or 4 planes), then BMP ("BM", a 12- or 40-byte header, 8, 24
// or 32 bits, uncompressed), then PNG (signature, colour type neither 0 nor 4,
// depth 8 or more). The one acceptance rule of the window's intake and of
// every run. Returns the kind (kSourceNone when none takes it, or when the
// file is cut: probe->verdict tells). The reader is left at its start.
int ProbeSource(SourceReader& reader, SourceProbe* probe);

// Probes and decodes the source into d: d->result is kConverted with exactly
// the picture the header announced, or kNotSupported, kShorterThanHeader,
// kUnsupportedSize, kDecodeFailed, kReadFailed (the reader's error) or
// kSourceGrown.
void DecodeSource(SourceReader& reader, const DecodeWish& wish, DecodedSource* d);

// The bytes the buffers of one conversion of the source take at their peak,
// judged from its header; small for a source that will be refused. Prints
// nothing.
std::uint64_t EstimateSourceMemory(SourceReader& reader);
