// What the command line says about colours and crops: the unmatched-colour
// warnings, the crop box in the result line, the palette warnings, the summary
// line and the JSON report of the whole batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "convert/job.h"
#include "convert/output_file.h"
#include "convert/output_format.h"
#include "convert/palette_check.h"
#include "convert/palette_file.h"

// One source as the report gives it.
struct ReportSource {
  std::string source;
  int result = kConverted;  // ConvertSource's, or one of the run's own
  std::string reason;       // skipped sources only
  int replaced = 0;         // non-zero when a later source overwrote its output
  int passed_over = 0;      // non-zero for a file of a folder that is plainly no image
  std::string output;       // written sources only
  std::int32_t output_width = 0;
  std::int32_t output_height = 0;
  SourceStats stats;
  std::string marked;  // the picture of the misses, when written
};

struct BatchReport {
  std::string palette_path;
  PaletteFileInfo palette_info;
  std::vector<DuplicateColour> duplicates;
  int six_bit = 0;
  bool crop = false;
  bool strict = false;
  bool dry_run = false;
  int output_format = kOutputPcx;
  std::vector<ReportSource> sources;
  std::map<std::string, std::size_t> standing;  // output path -> the source it holds now
};

// Records the palette as loaded, its duplicates and its 6-bit look in report
// and, unless quiet, prints a warning line for each on standard error. The
// entries a text or picture palette lacks (filled with index 0's colour, which
// never wins a match) are not looked at.
void CheckPalette(const std::string& path, const Palette& palette, const PaletteFileInfo& info,
                  bool quiet, BatchReport* report);

// "37 pixels in 2 colours not in the palette, most #FF00FE (30 pixels, first at 12,4)".
std::string DescribeUnmatched(const UnmatchedSummary& unmatched);

// What the result line gives in brackets: "29x31", with a crop
// "29x31, cropped from 64x64 at 3,5".
std::string DescribeSize(const ConvertOutcome& outcome, const SourceStats& stats);

// Appends a source in source order; a written source marks the earlier one
// that wrote the same output as replaced.
void AddReportSource(BatchReport* report, ReportSource source);

// "summary: 3 converted, 1 replaced, 1 skipped, 37 unmatched pixels, 0.42 s"
// (replaced only when there are any).
std::string SummaryLine(const BatchReport& report, double seconds);

// The report as one JSON document, indented, with a final newline.
std::string ReportJson(const BatchReport& report, double seconds);

// The report's file while the batch runs: a temporary file beside the target,
// or standard output for "-".
struct ReportFile {
  std::FILE* stream = nullptr;
  TemporaryOutput temp;      // when not written through; its stream is stream
  std::string replaced;      // where the temporary is put
  bool through = false;      // a device or a FIFO, written as it stands
  bool pipe_closed = false;  // the write met a pipe nobody reads any more
};

// Opens the report for path (empty: no report), so a report that cannot be
// written is known before any source is converted. kPass, or kFail after
// saying why on standard error.
int OpenReport(const std::string& path, ReportFile* file);

// Writes text as the whole report and puts it in place; kPass, or kFail after
// saying why (any earlier file at path stays). kPass when there is no report.
int FinishReport(const std::string& path, ReportFile* file, const std::string& text);
