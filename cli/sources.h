// The batch's sources: arguments expanded into the files to convert.
#pragma once

#include <string>
#include <vector>

struct Source {
  std::string name;    // as given, or the folder as given, a separator and the file name
  std::string path;    // what is opened: the name (on Windows with '/' turned into '\')
  int list_error = 0;  // a folder that could not be listed: the system's reason
};

// Sources in argument order, folders expanded to the regular files directly
// inside them in name order. Each file is taken once, recognised by what it
// is (device and inode, or volume and file index), not by its name; names
// are kept as given, never resolved by text.
std::vector<Source> ExpandSources(const std::vector<std::string>& arguments);
