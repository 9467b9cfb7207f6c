/*
 * Counts the affinity mask's processors by clearing its lowest set bit until none remain, or gives
 * 1 if the query fails.
 */
#include <windows.h>

#include "cli/processors.h"

unsigned AvailableProcessors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  unsigned n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
    for (; process_mask != 0; process_mask &= process_mask - 1) ++n;
  }
  return n > 0 ? n : 1;
}
