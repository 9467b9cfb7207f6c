/*
 * Turns paths into file identities, then looks up each existing output in a sorted list of
 * (identity, position) pairs, so an output costs a binary search plus its matches, not a scan of
 * the sources.
 */
#include "batch/run_order.h"

#include <algorithm>
#include <utility>

#include "formats/image.h"

namespace {

// A failed GetFileId, whatever the cause, counts as no file, so that path takes no part in the
// matching.
std::optional<FileId> IdOf(const std::string& path) {
  FileId id;
  if (path.empty() || GetFileId(path.c_str(), &id) != kPass) return std::nullopt;
  return id;
}

}  // namespace

std::vector<std::vector<std::size_t>> PlanEarlyReads(const std::vector<std::string>& sources,
                                                     const std::vector<std::string>& outputs) {
  std::vector<std::optional<FileId>> source_ids, output_ids;
  for (const std::string& source : sources) source_ids.push_back(IdOf(source));
  for (const std::string& output : outputs) output_ids.push_back(IdOf(output));
  return PlanEarlyReads(source_ids, output_ids);
}

std::vector<std::vector<std::size_t>> PlanEarlyReads(
    const std::vector<std::optional<FileId>>& sources,
    const std::vector<std::optional<FileId>>& outputs) {
  std::vector<std::vector<std::size_t>> early(outputs.size());
  // New outputs (the usual run) replace no source: nothing to look up.
  if (std::none_of(outputs.begin(), outputs.end(), [](const auto& id) { return id.has_value(); })) {
    return early;
  }
  // The sources' positions by file, in list order within each file.
  std::vector<std::pair<FileId, std::size_t>> positions;
  for (std::size_t j = 0; j < sources.size(); ++j) {
    if (sources[j]) positions.emplace_back(*sources[j], j);
  }
  // Pairs sort by identity, then position; the search below needs this order, and it keeps every
  // early list ascending.
  std::sort(positions.begin(), positions.end());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (!outputs[i]) continue;
    // Searching from i + 1 passes over position i and those before it: with one file at sources 0,
    // 2 and 5, output 2 gets only 5.
    auto at = std::lower_bound(positions.begin(), positions.end(),
                               std::pair<FileId, std::size_t>{*outputs[i], i + 1});
    for (; at != positions.end() && at->first == *outputs[i]; ++at) early[i].push_back(at->second);
  }
  return early;
}
