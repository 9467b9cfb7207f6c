// The batch's sources: arguments expanded into the files to convert.
#pragma once

#include <string>
#include <vector>

// Sources in argument order, folders expanded to the regular files directly
// inside them in name order, each absolute path taken once.
std::vector<std::string> ExpandSources(const std::vector<std::string>& arguments);
