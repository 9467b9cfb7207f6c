/*
 * Keeps the byte counts by which workers share a memory budget; nothing is allocated here.
 * AcquireMemory adds to held once its wait condition is met, and ReleaseMemory takes the same
 * bytes off later. The counts change only under the budget's mutex, and a change that may let a
 * waiter through wakes all of them.
 */
#include "batch/memory_budget.h"

#include <cctype>
#include <limits>

bool AcquireMemory(MemoryBudget* budget, std::uint64_t bytes, std::uint64_t own, bool alone) {
  std::unique_lock<std::mutex> lock(budget->mutex);
  budget->held_by_waiters += own;
  // The others waiting may now be all there is.
  if (own > 0) budget->changed.notify_all();
  // Two workers holding 30 each and both waiting make held and held_by_waiters 60, so one
  // proceeds; it leaves held_by_waiters at 30, and the other waits again.
  budget->changed.wait(lock, [&] {
    return budget->stopped || budget->held <= own ||
           (own > 0 && budget->held <= budget->held_by_waiters) ||
           (!alone && budget->held + bytes <= budget->total);
  });
  budget->held_by_waiters -= own;
  if (budget->stopped) return false;
  budget->held += bytes;
  return true;
}

void ReleaseMemory(MemoryBudget* budget, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(budget->mutex);
  // Stops at zero, since an unsigned wrap would make the budget look full.
  budget->held -= bytes < budget->held ? bytes : budget->held;
  budget->changed.notify_all();
}

void StopMemoryBudget(MemoryBudget* budget) {
  std::lock_guard<std::mutex> lock(budget->mutex);
  budget->stopped = true;
  budget->changed.notify_all();
}

std::uint64_t DefaultMemoryBudget() {
  const std::uint64_t limit = SystemMemoryLimit();
  return limit == 0 ? std::numeric_limits<std::uint64_t>::max() : limit / 2;
}

bool ParseMemorySize(const std::string& text, std::uint64_t* bytes) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, so value * 10 + digit can't wrap.
    if (value > (kMax - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (i == 0) return false;
  int shift = 0;
  // Just one character may follow the digits: 512M is 512 << 20 = 536870912.
  if (i + 1 == text.size()) {
    switch (std::toupper(static_cast<unsigned char>(text[i]))) {
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      default:
        return false;
    }
  } else if (i != text.size()) {
    return false;
  }
  if (value == 0 || value > (kMax >> shift)) return false;
  *bytes = value << shift;
  return true;
}
