/*
 * Lists, for each output, the later sources that are the same file, by grouping source positions
 * under their file identity and looking each output up there.
 */
#include "convert/run_order.h"

#include <map>

#include "convert/file_access.h"
#include "formats/image.h"

std::vector<std::vector<std::size_t>> PlanEarlyReads(const std::vector<std::string>& sources,
                                                     const std::vector<std::string>& outputs) {
  std::map<FileId, std::vector<std::size_t>> positions_of_file;
  for (std::size_t j = 0; j < sources.size(); ++j) {
    FileId id;
    // A source whose identity cannot be had is left out; one listed twice keeps both positions, in
    // ascending order.
    if (GetFileId(sources[j].c_str(), &id) == kPass) positions_of_file[id].push_back(j);
  }
  std::vector<std::vector<std::size_t>> early(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    FileId id;
    if (outputs[i].empty() || GetFileId(outputs[i].c_str(), &id) != kPass) continue;
    const auto found = positions_of_file.find(id);
    if (found == positions_of_file.end()) continue;
    for (std::size_t j : found->second) {
      // If output 0 is the file of sources 0 and 2, early[0] holds only 2.
      if (j > i) early[i].push_back(j);
    }
  }
  return early;
}
