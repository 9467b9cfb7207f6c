#include "batch/run_order.h"

#include <map>

#include "formats/image.h"

namespace {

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
  std::map<FileId, std::vector<std::size_t>> positions_of_file;
  for (std::size_t j = 0; j < sources.size(); ++j) {
    if (sources[j]) positions_of_file[*sources[j]].push_back(j);
  }
  std::vector<std::vector<std::size_t>> early(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (!outputs[i]) continue;
    const auto found = positions_of_file.find(*outputs[i]);
    if (found == positions_of_file.end()) continue;
    for (std::size_t j : found->second) {
      if (j > i) early[i].push_back(j);
    }
  }
  return early;
}
