#include <windows.h>

#include "batch/memory_budget.h"

std::uint64_t SystemMemoryLimit() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  // ullTotalVirtual is the user address space: 2 GB or so for a 32-bit process.
  return status.ullTotalPhys < status.ullTotalVirtual ? status.ullTotalPhys
                                                      : status.ullTotalVirtual;
}

// The address space of a process there is the system's to say.
bool AddressSpaceLimited() { return false; }
