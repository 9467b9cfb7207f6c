// quorvane-convert: converts image files into palette-matched PCX files from
// the command line, with the same engine and output bytes as the window.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli/options.h"
#include "cli/run.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Every source is read into a buffer and decoded into pictures of tens of
  // megabytes; kept in the heap between sources instead of mapped afresh for
  // each, their pages are not faulted in and zeroed by the kernel every time.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  if (parsed != kParsedRun) return parsed;
  return Run(options);
}
