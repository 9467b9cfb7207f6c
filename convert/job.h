// The conversion of one source: probe, decode, match, crop, write.
//
// Used by the window's run over its list and by the command line, so both
// write the same bytes for the same source, palette and crop switch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "convert/output_format.h"
#include "convert/path.h"
#include "convert/source_stats.h"
#include "formats/image.h"
#include "formats/source_buffer.h"
#include "formats/stream.h"

// What ProbeSource found.
constexpr int kSourceNone = 0;
constexpr int kSourcePcx = 1;
constexpr int kSourceBmp = 2;
constexpr int kSourcePng = 3;

// Probes an open stream by content, each test from the start of the file: PCX
// (manufacturer 10, encoding 1, 8 bits per plane, 1, 3 or 4 planes), then BMP
// ("BM", a 12- or 40-byte header, 8, 24 or 32 bits, uncompressed), then PNG
// (signature, colour type neither 0 nor 4, depth 8 or more). The one
// acceptance rule of the window's intake and of every run. A PCX or BMP
// shorter than its header record is none. Returns the kind.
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
constexpr int kNotRegularFile = 8;
constexpr int kShorterThanHeader = 9;
constexpr int kReadFailed = 10;

struct ConvertOutcome {
  char output_path[kPathBufferSize] = {};
  std::int32_t width = 0;
  std::int32_t height = 0;
  // The system's reason (an errno value) for kCannotOpen, kReadFailed and
  // kWriteFailed; 0 when it gave none.
  int system_error = 0;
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

// ConvertSource in steps, for runs that order reads and writes themselves:
// OpenSource, then ReadSource, then (the source closed) WriteConverted.

// A source decoded, matched to the palette and cropped, not yet written.
struct ConvertedPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelBuffer pixels;
};

// Opens the source when it is a regular file, without blocking. kConverted,
// kNotRegularFile, or kCannotOpen with the system's reason in *system_error.
int OpenSource(const char* source_path, UniqueFile* source, int* system_error);

// The bytes the buffers of one conversion of the open source take at their
// peak, judged from its header; small for a source that will be refused. The
// stream is left at its start.
std::uint64_t EstimateSourceMemory(std::FILE* source);

// Reads the whole open source, which nothing has read from yet, into *file in
// one read, when it is no larger than kMaxBufferedSource. kPass, or kFail with
// the stream back at its start, to be read as a stream by ReadSource.
int LoadSource(std::FILE* source, SourceFile* file);

// EstimateSourceMemory of a source LoadSource read.
std::uint64_t EstimateSourceMemory(const SourceFile& file);

// Decodes, matches and (crop non-zero) crops the open source into picture,
// with stats as for ConvertSource. kConverted or the reason it was skipped
// (kReadFailed with *system_error).
int ReadSource(std::FILE* source, int crop, const Palette& palette, ConvertedPicture* picture,
               int* system_error, SourceStats* stats = nullptr);

// ReadSource of a source LoadSource read; its bytes are used up (a decoder
// may convert them in place).
int ReadLoadedSource(SourceFile* file, int crop, const Palette& palette, ConvertedPicture* picture,
                     SourceStats* stats = nullptr);

// OpenSource and ReadSource, the source closed again before it returns.
int ReadSourceFile(const char* source_path, int crop, const Palette& palette,
                   ConvertedPicture* picture, int* system_error, SourceStats* stats = nullptr);

// Writes picture as the file output_path of the given kind (PCX unless told),
// whole or not at all. kConverted, or kWriteFailed with the system's reason in
// *system_error (ENOMEM when a PNG's buffers cannot be had).
int WriteConverted(const char* output_path, const ConvertedPicture& picture, const Palette& palette,
                   int* system_error, const OutputFormat& format = {});

// ConvertSource without the output: the source is read, matched and cropped
// as for writing, and outcome gets the path and size it would be written at;
// nothing is created but what stats asks for.
int CheckSource(const char* source_path, const char* folder, int crop, const Palette& palette,
                ConvertOutcome* outcome, SourceStats* stats = nullptr);

// A short English reason for a ConvertSource result.
const char* DescribeConvertResult(int result);
