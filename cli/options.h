// The command line's options and their parsing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/output_format.h"

constexpr int kExitAllConverted = 0;
constexpr int kExitSomeSkipped = 1;
constexpr int kExitUsage = 2;
constexpr char kProgram[] = "quorvane-convert";

struct Options {
  std::string palette_path;
  std::string palette_image;  // --palette-from: an indexed picture whose palette is taken
  int act_order = 0;          // kActReversed or kActForward (convert/palette_file.h)
  std::string out_dir;
  int format = kOutputPcx;
  bool transparent = false;
  bool crop = false;
  bool recursive = false;
  bool no_clobber = false;
  bool dry_run = false;
  unsigned jobs = 1;
  std::uint64_t memory_bytes = 0;  // the workers' shared budget; 0: the default
  bool verbose = false;
  bool quiet = false;
  bool strict = false;
  std::string report_path;  // "-" for standard output; empty for none
  std::string mark_dir;     // empty for none
  std::vector<std::string> sources;
};

// What ParseOptions decided: run with the options, or end with an exit code
// (help or version shown, usage error reported).
constexpr int kParsedRun = -1;

// Fills options from argv. Returns kParsedRun, or the exit code to end with
// after it has printed help, the version or the error.
int ParseOptions(int argc, char** argv, Options* options);
