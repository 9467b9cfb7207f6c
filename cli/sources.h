// The batch's sources: arguments expanded into the files to convert.
#pragma once

#include <string>
#include <vector>

struct SourceFile {
  std::string path;
  std::string subfolder;  // where its output goes below the output folder; empty for its top
  std::string error;      // a folder that could not be listed: why (path is the folder)
};

// Sources in argument order, folders expanded to the regular files directly
// inside them in name order (with recursive, to their whole tree), each
// absolute path taken once.
std::vector<SourceFile> ExpandSources(const std::vector<std::string>& arguments, bool recursive);
