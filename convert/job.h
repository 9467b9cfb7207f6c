// The conversion of one source: probe, decode, match, crop, write.
//
// Used by the window's run over its list and by the command line, so both
// write the same bytes for the same source, palette and crop switch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "convert/output_format.h"
#include "convert/path.h"
#include "convert/source_kinds.h"
#include "convert/source_stats.h"
#include "formats/image.h"
#include "formats/source_reader.h"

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
constexpr int kSourceChanged = 11;  // the file held more than its size said when opened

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
// set. The output is written to a temporary file in the folder and renamed
// over the target only when complete; on failure any earlier file stays.
// Returns kConverted or the reason it was skipped; outcome gets the output
// path (when derived) and the written size. With stats, the unmatched pixels
// are counted (and drawn, and refused, when stats asks) and the source's
// facts recorded; without, none of that work is done.
int ConvertSource(const char* source_path, const char* folder, bool crop, const Palette& palette,
                  ConvertOutcome* outcome, SourceStats* stats = nullptr);

// ConvertSource in steps, for runs that order reads and writes themselves:
// OpenSource, then ReadSource, then (the source closed) WriteConverted.

// A source decoded, matched to the palette and cropped, not yet written.
struct ConvertedPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelBuffer pixels;
  // When the source is refused: what was found, in its reader's words ("BMP
  // compression 4 (JPEG) is not supported"); empty when the result's own
  // words say it all.
  std::string reason;
};

// Opens the source when it is a regular file, without blocking, into a reader
// that owns it: read whole when it is no larger than whole_limit, else
// through a window. kConverted, kNotRegularFile, kSourceChanged, or
// kCannotOpen or kReadFailed with the system's reason in *system_error.
int OpenSource(const char* source_path, SourceReader* source, int* system_error,
               std::uint64_t whole_limit = WholeSourceLimit());

// Decodes, matches and (crop set) crops the open source into picture,
// with stats as for ConvertSource. kConverted or the reason it was skipped
// (kReadFailed with *system_error). The source's bytes may be used up by the
// decoder; a second call reads them again.
int ReadSource(SourceReader& source, bool crop, const Palette& palette, ConvertedPicture* picture,
               int* system_error, SourceStats* stats = nullptr);

// OpenSource and ReadSource, the source closed again before it returns.
int ReadSourceFile(const char* source_path, bool crop, const Palette& palette,
                   ConvertedPicture* picture, int* system_error, SourceStats* stats = nullptr);

// Writes picture as the file output_path of the given kind (PCX unless told),
// whole or not at all. kConverted, or kWriteFailed with the system's reason in
// *system_error (ENOMEM when a PNG's buffers cannot be had). new_name: the
// caller saw no file of that name (see CreateTemporaryOutput).
int WriteConverted(const char* output_path, const ConvertedPicture& picture, const Palette& palette,
                   int* system_error, const OutputFormat& format = {}, bool new_name = false);

// A short English reason for a ConvertSource result.
const char* DescribeConvertResult(int result);

// The reason a skipped source is given: DescribeConvertResult, with the
// system's own words after it where the result has them ("cannot open: No such
// file or directory"). Not for kHasUnmatched, whose reason is the count.
std::string DescribeSkip(int result, int system_error);
