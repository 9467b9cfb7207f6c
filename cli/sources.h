// The batch's sources: arguments expanded into the files to convert.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "convert/file_access.h"

struct BatchSource {
  std::string path;          // as given, or the folder as given, a separator and the names below it
  std::string opened;        // what is opened: path (on Windows with '/' turned into '\')
  std::string subfolder;     // where its output goes below the output folder; empty for its top
  std::string error;         // a folder that could not be listed: why (path is the folder)
  std::optional<FileId> id;  // what the file is, when it could be told
  bool in_folder = false;    // found in a folder given, not named itself
};

// Sources in argument order, folders expanded to the regular files directly
// inside them in name order (with recursive, to their whole tree). Each file
// is taken once, recognised by what it is (device and inode, or volume and
// file index), not by its name; names are kept as given, never resolved by
// text. Temporaries of a run are never sources: one named as an argument is
// skipped with the reason. The walk of recursive does not enter the folders
// of skipped_folders (the run's own output folders).
std::vector<BatchSource> ExpandSources(const std::vector<std::string>& arguments, bool recursive,
                                       const std::vector<FileId>& skipped_folders = {});
