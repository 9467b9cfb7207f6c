// quorvane-convert: converts image files into palette-matched PCX files from
// the command line, with the same engine and output bytes as the window.
#include "cli/options.h"
#include "cli/run.h"
#include "convert/file_access.h"

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard stream must not hand its
  // descriptor to an output file.
  OpenClosedStandardStreams();
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  if (parsed != kParsedRun) return parsed;
  return Run(options);
}
