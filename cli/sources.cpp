#include "cli/sources.h"

#include <cstring>
#include <optional>
#include <set>

#include "batch/paths.h"
#include "cli/walk.h"
#include "convert/file_access.h"
#include "convert/output_file.h"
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

// The name after the last separator ('/' too on Windows).
std::string FileNameOf(const std::string& path) {
  const std::string opened = OpenedPath(path);
  const char* last = FindLastSeparator(opened.c_str());
  return *last == kPathSeparator ? last + 1 : last;
}

}  // namespace

std::vector<BatchSource> ExpandSources(const std::vector<std::string>& arguments, bool recursive,
                                       const std::vector<FileId>& skipped_folders) {
  std::vector<BatchSource> sources;
  std::set<FileId> seen_files;
  std::set<std::string> seen_names;  // names that do not open: taken once each
  // known: the file's identity asked already (an argument's, with whether it
  // is a folder).
  auto add = [&](const std::string& path, const std::string& subfolder,
                 const std::optional<FileId>* known = nullptr) {
    BatchSource source{path, OpenedPath(path), subfolder, "", std::nullopt, known == nullptr};
    FileId id;
    if (known != nullptr) {
      source.id = *known;
    } else if (GetFileId(source.opened.c_str(), &id) == kPass) {
      source.id = id;
    }
    const bool is_new =
        source.id ? seen_files.insert(*source.id).second : seen_names.insert(source.opened).second;
    if (is_new) sources.push_back(std::move(source));
  };
  auto unlisted = [&](const std::string& folder, const std::string& subfolder, std::string error) {
    sources.push_back(
        {folder, OpenedPath(folder), subfolder, std::move(error), std::nullopt, false});
  };
  for (const std::string& argument : arguments) {
    FileId id;
    bool is_folder = false;
    std::optional<FileId> known;
    if (GetFileId(OpenedPath(argument).c_str(), &id, &is_folder) == kPass) known = id;
    if (!is_folder && IsTemporaryOutputName(FileNameOf(argument).c_str())) {
      unlisted(argument, "", "a run's temporary file, never a source");
    } else if (!is_folder) {
      add(argument, "", &known);
    } else if (recursive) {
      for (WalkedFile& found : WalkFolder(argument, skipped_folders)) {
        if (found.error.empty()) {
          add(found.path, found.subfolder);
        } else {
          unlisted(found.path, found.subfolder, std::move(found.error));
        }
      }
    } else {
      std::vector<std::string> names;
      int error = 0;
      if (!ListRegularFiles(argument, &names, &error)) {
        unlisted(argument, "", std::string("cannot list folder: ") + std::strerror(error));
        continue;
      }
      const std::string prefix = EndsInSeparator(argument) ? argument : argument + kPathSeparator;
      for (const std::string& name : names) add(prefix + name, "");
    }
  }
  return sources;
}
