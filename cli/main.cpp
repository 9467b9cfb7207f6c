// quorvane-convert: converts image files into palette-matched PCX files from
// the command line, with the same engine and output bytes as the window.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>

#include <cstddef>
#endif

#include "batch/memory_budget.h"
#include "cli/options.h"
#include "cli/run.h"
#include "convert/file_access.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>

namespace {

UINT g_console_output_cp = 0;

void RestoreConsoleOutput() { SetConsoleOutputCP(g_console_output_cp); }

// With UTF-8 as the process code page (the manifest, on Windows 10 1903 and
// later) the names printed are UTF-8 bytes: the console reads them so while
// the program runs, and gets its own code page back at exit.
void UseUtf8Console() {
  if (GetACP() != CP_UTF8) return;
  g_console_output_cp = GetConsoleOutputCP();
  if (g_console_output_cp == 0 || g_console_output_cp == CP_UTF8) return;
  if (SetConsoleOutputCP(CP_UTF8) != FALSE) std::atexit(RestoreConsoleOutput);
}

}  // namespace
#endif

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard stream must not hand its
  // descriptor to an output file.
  OpenClosedStandardStreams();
#if defined(__GLIBC__)
  // Every source is read into a buffer and decoded into pictures of tens of
  // megabytes; kept in the heap between sources instead of mapped afresh for
  // each, their pages are not faulted in and zeroed by the kernel every time.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
#if defined(_WIN32)
  UseUtf8Console();
#endif
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  if (parsed != kParsedRun) return parsed;
#if defined(__GLIBC__)
  // One worker: its buffers come from the main heap, where sheets of tens of
  // megabytes are reused in place; a thread's own heaps are at most 64 MiB
  // each, so such buffers spread over new ones and are mapped again for each
  // source. With more workers, each keeps its own heap, so they do not queue
  // on one; but under an address-space limit each such heap reserves 64 MiB
  // of it, and sources one job converts would not fit beside them.
  if (options.jobs == 1 || AddressSpaceLimited()) mallopt(M_ARENA_MAX, 1);
  // Each thread's stack (8 MiB by default) is taken from an address-space
  // limit too, so more workers would leave less to the sources than one job
  // has: they get 2 MiB, far more than decoding uses.
  if (AddressSpaceLimited()) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
      pthread_attr_setstacksize(&attributes, std::size_t{2} << 20);
      pthread_setattr_default_np(&attributes);
      pthread_attr_destroy(&attributes);
    }
  }
#endif
  return Run(options);
}
