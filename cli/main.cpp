// quorvane-convert: converts image files into palette-matched PCX files from
// the command line, with the same engine and output bytes as the window.
#include "cli/options.h"
#include "cli/run.h"

int main(int argc, char** argv) {
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  if (parsed != kParsedRun) return parsed;
  return Run(options);
}
