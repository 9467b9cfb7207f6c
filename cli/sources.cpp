/*
 * Turns the command line's arguments into one list of files to convert, in argument order.
 * ExpandSources identifies all the arguments in one call, then takes them in turn: a file is added
 * directly, while a folder is listed or walked and its files identified in a further call. Names
 * pass through OpenedPath before they are identified, and the name as given is kept beside the
 * result. An argument or folder that cannot be used still gets an entry, with its error, in its
 * place in the order.
 */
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
  // A path ending in a separator gives an empty name. The string is built before opened, which
  // last points into, is destroyed.
  return *last == kPathSeparator ? last + 1 : last;
}

}  // namespace

std::vector<BatchSource> ExpandSources(const std::vector<std::string>& arguments, bool recursive,
                                       const std::vector<FileId>& skipped_folders,
                                       unsigned threads) {
  std::vector<BatchSource> sources;
  sources.reserve(arguments.size());
  // Shared by all arguments, so the first mention wins: a file named on its own and found again in
  // a folder keeps its first entry, with in_folder false.
  std::set<FileId> seen_files;
  std::set<std::string> seen_names;  // names that do not open: taken once each
  auto add = [&](const std::string& path, std::string opened, const std::string& subfolder,
                 const std::optional<FileId>& id, bool in_folder) {
    // The insert copies opened, so it must come before the move below.
    const bool is_new = id ? seen_files.insert(*id).second : seen_names.insert(opened).second;
    if (is_new) sources.push_back({path, std::move(opened), subfolder, "", id, in_folder});
  };
  // Bypasses both sets: a folder that cannot be listed and is given twice is entered twice.
  auto unlisted = [&](const std::string& folder, const std::string& subfolder, std::string error) {
    sources.push_back(
        {folder, OpenedPath(folder), subfolder, std::move(error), std::nullopt, false});
  };
  std::vector<std::string> opened_arguments;
  opened_arguments.reserve(arguments.size());
  for (const std::string& argument : arguments) opened_arguments.push_back(OpenedPath(argument));
  const std::vector<PathIdentity> identities = IdentifyPaths(opened_arguments, threads);
  for (std::size_t a = 0; a < arguments.size(); ++a) {
    const std::string& argument = arguments[a];
    const PathIdentity& identity = identities[a];
    if (!identity.folder && IsTemporaryOutputName(FileNameOf(argument).c_str())) {
      unlisted(argument, "", "a run's temporary file, never a source");
    } else if (!identity.folder) {
      add(argument, std::move(opened_arguments[a]), "", identity.id, false);
    } else if (recursive) {
      std::vector<WalkedFile> walked = WalkFolder(argument, skipped_folders);
      std::vector<std::string> opened;
      for (const WalkedFile& found : walked) {
        if (found.error.empty()) opened.push_back(OpenedPath(found.path));
      }
      const std::vector<PathIdentity> found_identities = IdentifyPaths(opened, threads);
      // Counts files only, since opened has no place for a walked error: for file, error, file the
      // last one uses index 1, not 2.
      std::size_t next = 0;
      for (WalkedFile& found : walked) {
        if (found.error.empty()) {
          add(found.path, std::move(opened[next]), found.subfolder, found_identities[next].id,
              true);
          ++next;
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
      // Both "in" and "in/" lead to "in/a.pcx", without a doubled separator.
      const std::string prefix = EndsInSeparator(argument) ? argument : argument + kPathSeparator;
      std::vector<std::string> paths, opened;
      for (const std::string& name : names) {
        paths.push_back(prefix + name);
        opened.push_back(OpenedPath(paths.back()));
      }
      const std::vector<PathIdentity> found_identities = IdentifyPaths(opened, threads);
      for (std::size_t i = 0; i < paths.size(); ++i) {
        add(paths[i], std::move(opened[i]), "", found_identities[i].id, true);
      }
    }
  }
  return sources;
}
