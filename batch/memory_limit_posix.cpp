/*
 * Finds the smallest memory limit that applies to this process from physical memory, its cgroups
 * and the address-space limit. Zero stands for "no limit or not known" throughout, so a source
 * that can't be read drops out instead of becoming the least.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "batch/memory_budget.h"

namespace {

// A cgroup file holding a byte count, or "max"; 0 when there is no limit.
std::uint64_t ReadLimitFile(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!(file >> text) || text.empty() || text == "max") return 0;
  try {
    // stoull throws on text that is no number or is too large; both count as no limit.
    return std::stoull(text);
  } catch (...) {
    return 0;
  }
}

// The least memory.max of this process's cgroup (version 2) and its parents,
// or its memory.limit_in_bytes (version 1); 0 when unlimited or unknown.
std::uint64_t CgroupLimit() {
  std::ifstream self("/proc/self/cgroup");
  std::string line;
  std::uint64_t least = 0;
  auto take = [&least](std::uint64_t limit) {
    if (limit != 0 && (least == 0 || limit < least)) least = limit;
  };
  while (std::getline(self, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    // With no first colon, first + 1 wraps to 0 and the second search is harmless; both results
    // are checked before use.
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string group = line.substr(second + 1);
    // A version 2 line has no controllers, as in "0::/a/b". The loop then reads /a/b, /a and the
    // root, because a parent's limit binds its children too.
    if (controllers.empty()) {
      for (;;) {
        take(ReadLimitFile("/sys/fs/cgroup" + group + "/memory.max"));
        if (group.empty() || group == "/") break;
        group.erase(group.rfind('/'));
      }
    } else if (controllers.find("memory") != std::string::npos) {
      const std::uint64_t limit =
          ReadLimitFile("/sys/fs/cgroup/memory" + group + "/memory.limit_in_bytes");
      // Version 1 writes "no limit" as a number near 2^63.
      if (limit < (std::uint64_t{1} << 62)) take(limit);
    }
  }
  return least;
}

}  // namespace

std::uint64_t SystemMemoryLimit() {
  std::uint64_t least = 0;
  auto take = [&least](std::uint64_t limit) {
    if (limit != 0 && (least == 0 || limit < least)) least = limit;
  };
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_bytes = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page_bytes > 0) {
    // Widened before multiplying, as the product may not fit a 32-bit long.
    take(static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_bytes));
  }
  take(CgroupLimit());
  rlimit address_space{};
  // The soft limit is the one the kernel enforces.
  if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
    take(static_cast<std::uint64_t>(address_space.rlim_cur));
  }
  return least;
}

bool AddressSpaceLimited() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}
