/*
 * Checks where the run's folders and report would go, and creates or removes folders. The two
 * checks print their refusal themselves, while CreateFolders hands its reason back to the caller.
 * CreateFolders also lists what it made, outermost first, and RemoveFolders undoes that list from
 * its end.
 */
#include "cli/targets.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "batch/paths.h"
#include "cli/options.h"
#include "convert/printable.h"
#include "formats/image.h"

namespace fs = std::filesystem;

namespace {

int RefuseReport(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "%s: cannot write report %s: %s\n", kProgram, Printable(path).c_str(),
               reason.c_str());
  return kFail;
}

bool Contains(const std::vector<FileId>& ids, const FileId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The name's last component, as TargetKey ends it.
std::string LastName(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

int CheckFolderTarget(const std::string& dir, const char* what) {
  const int error = FolderUsable(dir);
  if (error == 0) return kPass;
  const bool exists = PathExists(dir);
  std::fprintf(stderr, "%s: cannot %s %s %s: %s\n", kProgram, exists ? "use" : "create", what,
               Printable(dir).c_str(),
               exists && error == ENOTDIR ? "not a folder" : std::strerror(error));
  return kFail;
}

int CheckReportTarget(const std::string& path, const RunFiles& files) {
  FileId id;
  bool is_folder = false;
  // An existing path is compared by identity, so another spelling or a hard link of a source is
  // caught too. Its folder needs no check, being there already.
  if (GetFileId(path.c_str(), &id, &is_folder) == kPass) {
    if (is_folder) return RefuseReport(path, "it is a folder");
    if (files.palette && *files.palette == id) return RefuseReport(path, "it is the palette");
    if (Contains(files.sources, id)) return RefuseReport(path, "it is a source of this run");
    if (Contains(files.existing, id)) return RefuseReport(path, "it is an output of this run");
    return kPass;
  }
  // Not there yet: told apart by the name it would be written under.
  const std::string key = TargetKey(path);
  const std::string name = LastName(key);
#if !defined(_WIN32)
  // Refused now, as the rename at the end would be.
  if (name.size() > NAME_MAX || key.size() >= PATH_MAX) {
    // NAME_MAX leaves out the terminating NUL and PATH_MAX counts it, hence > for one and >= for
    // the other.
    return RefuseReport(path, std::strerror(ENAMETOOLONG));
  }
#endif
  for (const std::string& folder : files.folders) {
    if (TargetKey(folder) == key) return RefuseReport(path, "it is a folder of this run");
  }
  for (const std::string& output : files.outputs) {
    // Comparing the last names first spares working out a key for nearly every output of a large
    // batch.
    if (LastName(output) == name && TargetKey(output) == key) {
      return RefuseReport(path, "it is an output of this run");
    }
  }
  // Its folder must be there, or be one the run creates.
  const std::string parent = fs::path(key).parent_path().string();
  if (IsDirectory(parent)) return kPass;
  // A report at out/r.json passes while out is still missing, provided out is among the run's
  // folders.
  for (const std::string& folder : files.folders) {
    if (TargetKey(folder) == parent) return kPass;
  }
  return RefuseReport(path, PathExists(parent) ? std::strerror(ENOTDIR) : std::strerror(ENOENT));
}

bool CreateFolders(const std::string& dir, std::vector<std::string>* made, std::string* error) {
  std::vector<std::string> missing;
  // Collected before anything is created, as new folders cannot be told from old ones afterwards.
  // With only "out" there, "out/a/b" gives "out/a/b", then "out/a".
  for (fs::path at(dir); !at.empty() && !PathExists(at.string()); at = at.parent_path()) {
    missing.push_back(at.string());
    // A root is its own parent, so the loop would not end there.
    if (at.parent_path() == at) break;
  }
  const bool created = MakeDirectories(dir, error);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Creation may fail halfway: the folders that did appear are still listed, so the caller can
    // remove them.
    if (IsDirectory(*it)) made->push_back(*it);
  }
  return created;
}

void RemoveFolders(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    std::error_code ec;
    // Removes a folder only when it is empty, so children must go first; a failure is ignored and
    // the rest still tried.
    fs::remove(*it, ec);
  }
}
