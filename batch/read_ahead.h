// Reads in a run's order when an output may be a later source: before output
// i is written, the later sources whose file it is are read and kept until
// their turn. The command line's workers and the window's run share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// The reads kept for later positions, and the memory they hold (the sum of
// their budget_bytes).
template <typename Read>
struct KeptReads {
  std::map<std::size_t, Read> reads;
  std::uint64_t bytes = 0;
};

// Gives the read of position i in *out: the one kept for it, or read(i, own,
// out); then reads and keeps each position of later (PlanEarlyReads' list for
// i) not kept yet. own is the memory the caller already holds: what is kept,
// and for a later position *out as well. Read has a budget_bytes;
// read(index, own, read) returns false when the run is stopping, and so does
// ReadInTurn.
template <typename Read, typename ReadFn>
bool ReadInTurn(std::size_t i, const std::vector<std::size_t>& later, KeptReads<Read>* kept,
                ReadFn&& read, Read* out) {
  if (auto found = kept->reads.find(i); found != kept->reads.end()) {
    *out = std::move(found->second);
    kept->reads.erase(found);
    kept->bytes -= out->budget_bytes;
  } else if (!read(i, kept->bytes, out)) {
    return false;
  }
  for (std::size_t j : later) {
    if (kept->reads.count(j) != 0) continue;
    Read ahead;
    if (!read(j, kept->bytes + out->budget_bytes, &ahead)) return false;
    kept->bytes += ahead.budget_bytes;
    kept->reads.emplace(j, std::move(ahead));
  }
  return true;
}
