#include "cli/sources.h"

#include <set>

#include "cli/paths.h"
#include "convert/file_access.h"
#include "convert/path.h"
#include "formats/image.h"

namespace {

std::string OpenedPath(const std::string& name) {
  std::string path = name;
#if defined(_WIN32)
  // Windows takes either slash; the output name is cut at the last backslash.
  // '/' is never a trail byte of a double-byte character.
  for (char& c : path) {
    if (c == '/') c = kPathSeparator;
  }
#endif
  return path;
}

}  // namespace

std::vector<Source> ExpandSources(const std::vector<std::string>& arguments) {
  std::vector<Source> sources;
  std::set<FileId> seen_files;
  std::set<std::string> seen_names;  // names that do not open: taken once each
  auto add = [&](const std::string& name) {
    Source source;
    source.name = name;
    source.path = OpenedPath(name);
    FileId id;
    const bool is_new = GetFileId(source.path.c_str(), &id) == kPass
                            ? seen_files.insert(id).second
                            : seen_names.insert(source.path).second;
    if (is_new) sources.push_back(std::move(source));
  };
  for (const std::string& argument : arguments) {
    if (!IsDirectory(argument)) {
      add(argument);
      continue;
    }
    std::vector<std::string> names;
    int error = 0;
    if (!ListRegularFiles(argument, &names, &error)) {
      Source folder;
      folder.name = argument;
      folder.path = OpenedPath(argument);
      folder.list_error = error;
      sources.push_back(std::move(folder));
      continue;
    }
    const std::string prefix = EndsInSeparator(argument) ? argument : argument + kPathSeparator;
    for (const std::string& name : names) add(prefix + name);
  }
  return sources;
}
