// The memory all workers of a run share: a worker waits until its source's
// buffers fit beside what the others hold.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

struct MemoryBudget {
  std::uint64_t total = 0;
  std::uint64_t held = 0;
  std::uint64_t held_by_waiters = 0;  // what the workers waiting for more hold
  bool stopped = false;
  std::mutex mutex;
  std::condition_variable changed;
};

// Waits until bytes fit beside what is held or, for more than the whole
// budget or when alone is set, until the caller's own bytes (own) are all
// that is held. A caller that holds some (a source kept for an early read)
// goes ahead as well once all that is held is held by waiting workers: none
// of them would ever give any back. false when the budget was stopped.
bool AcquireMemory(MemoryBudget* budget, std::uint64_t bytes, std::uint64_t own,
                   bool alone = false);
void ReleaseMemory(MemoryBudget* budget, std::uint64_t bytes);
// Wakes every waiter with false, now and from then on.
void StopMemoryBudget(MemoryBudget* budget);

// The least of physical memory, the cgroup's memory limit and the
// address-space limit (RLIMIT_AS); on Windows of physical memory and the
// process's address space. 0 when none is known.
std::uint64_t SystemMemoryLimit();

// Whether the process's address space is limited (ulimit -v).
bool AddressSpaceLimited();

// The budget when none is given: half of SystemMemoryLimit, the other half
// left to what the budget does not count (the program, stacks, the allocator).
std::uint64_t DefaultMemoryBudget();

// A size such as 512M: a whole number of bytes, or with K, M or G (powers of
// 1024, either case). false for anything else or zero.
bool ParseMemorySize(const std::string& text, std::uint64_t* bytes);
