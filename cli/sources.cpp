#include "cli/sources.h"

#include <set>

#include "cli/paths.h"
#include "cli/walk.h"

std::vector<SourceFile> ExpandSources(const std::vector<std::string>& arguments, bool recursive) {
  std::vector<SourceFile> sources;
  std::set<std::string> seen;
  auto add = [&](const std::string& path, const std::string& subfolder) {
    std::string absolute = AbsolutePath(path);
    if (seen.insert(absolute).second) sources.push_back({std::move(absolute), subfolder, ""});
  };
  for (const std::string& argument : arguments) {
    if (IsDirectory(argument) && recursive) {
      for (WalkedFile& found : WalkFolder(argument)) {
        if (found.error.empty()) {
          add(found.path, found.subfolder);
        } else {
          sources.push_back({AbsolutePath(found.path), found.subfolder, std::move(found.error)});
        }
      }
    } else if (IsDirectory(argument)) {
      for (const std::string& file : RegularFilesIn(argument)) add(file, "");
    } else {
      add(argument, "");
    }
  }
  return sources;
}
