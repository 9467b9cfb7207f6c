// The order of reads in a run: no output may replace a source that the run
// has still to read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "convert/file_access.h"

// For each position i of a run's list, the later positions j > i (ascending)
// whose source is the very file outputs[i] names (by identity, whatever the
// names' spelling); they must be read before output i is written. An empty
// output, or one that does not exist yet, needs none.
std::vector<std::vector<std::size_t>> PlanEarlyReads(const std::vector<std::string>& sources,
                                                     const std::vector<std::string>& outputs);

// The same from the files' identities, known already: nullopt for a source
// that is not to be read or an output that does not exist.
std::vector<std::vector<std::size_t>> PlanEarlyReads(
    const std::vector<std::optional<FileId>>& sources,
    const std::vector<std::optional<FileId>>& outputs);
