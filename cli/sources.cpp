#include "cli/sources.h"

#include <set>

#include "cli/paths.h"

std::vector<std::string> ExpandSources(const std::vector<std::string>& arguments) {
  std::vector<std::string> sources;
  std::set<std::string> seen;
  auto add = [&](const std::string& path) {
    std::string absolute = AbsolutePath(path);
    if (seen.insert(absolute).second) sources.push_back(std::move(absolute));
  };
  for (const std::string& argument : arguments) {
    if (IsDirectory(argument)) {
      for (const std::string& file : RegularFilesIn(argument)) add(file);
    } else {
      add(argument);
    }
  }
  return sources;
}
