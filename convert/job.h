// The conversion of one source: probe, decode, match, crop, write.
//
// Used by the window's run over its list and by the command line, so both
// write the same bytes for the same source, palette and crop switch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "convert/path.h"
#include "convert/source_stats.h"
#include "formats/image.h"

// What ProbeSource found.
constexpr int kSourceNone = 0;
constexpr int kSourcePcx = 1;
constexpr int kSourceBmp = 2;
constexpr int kSourcePng = 3;

// Probes an open stream by content, each test from the start of the file: PCX
// (manufacturer 10, encoding 1, 8 bits per plane, 1, 3 or 4 planes), then BMP
// ("BM", a 12- or 40-byte header, 8, 24 or 32 bits, uncompressed), then PNG
// (signature, colour type neither 0 nor 4, depth 8 or more). The one
// acceptance rule of the window's intake and of every run. Returns the kind.
int ProbeSource(std::FILE* stream);

// Outcome of ConvertSource.
constexpr int kConverted = 0;
constexpr int kCannotOpen = 1;
constexpr int kNotSupported = 2;
constexpr int kUnsupportedSize = 3;
constexpr int kPathTooLong = 4;
constexpr int kDecodeFailed = 5;
constexpr int kWriteFailed = 6;
constexpr int kHasUnmatched = 7;  // stats->refuse_unmatched and a pixel the palette lacks

struct ConvertOutcome {
  char output_path[kPathBufferSize] = {};
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Converts the source at source_path into folder (an output path that would
// exceed 259 bytes is refused), matched to palette and cropped when crop is
// non-zero. The output is written to a temporary file in the folder and renamed
// over the target only when complete; on failure any earlier file stays.
// Returns kConverted or the reason it was skipped; outcome gets the output
// path (when derived) and the written size. With stats, the unmatched pixels
// are counted (and drawn, and refused, when stats asks) and the source's
// facts recorded; without, none of that work is done.
int ConvertSource(const char* source_path, const char* folder, int crop, const Palette& palette,
                  ConvertOutcome* outcome, SourceStats* stats = nullptr);

// ConvertSource without the output: the source is read, matched and cropped
// as for writing, and outcome gets the path and size it would be written at;
// nothing is created but what stats asks for.
int CheckSource(const char* source_path, const char* folder, int crop, const Palette& palette,
                ConvertOutcome* outcome, SourceStats* stats = nullptr);

// A short English reason for a ConvertSource result.
const char* DescribeConvertResult(int result);
