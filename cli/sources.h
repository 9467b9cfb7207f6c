// The batch's sources: arguments expanded into the files to convert.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "convert/file_access.h"

// Sources in argument order, folders expanded to the regular files directly
// inside them in name order (with recursive, to their whole tree). Each file
// is taken once, recognised by what it is (device and inode, or volume and
// file index), not by its name; names are kept as given, never resolved by
// text. Temporaries of a run are never sources: one named as an argument is
// skipped with the reason. The walk of recursive does not enter the folders
// of skipped_folders (the run's own output folders). A long list's files are
// identified on up to threads threads.
std::vector<BatchSource> ExpandSources(const std::vector<std::string>& arguments, bool recursive,
                                       const std::vector<FileId>& skipped_folders = {},
                                       unsigned threads = 1);
