/*
 * Answers the command line's path questions through stat, lstat and directory streams. lstat is
 * used where a link itself matters, stat where what it leads to matters. Both listings read a
 * folder entry by entry and report a failed read apart from a normal end, so a partial listing is
 * not taken for a whole one.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli/paths.h"
#include "convert/output_file.h"

namespace fs = std::filesystem;

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

WriteTarget WriteTargetOf(const std::string& path, std::string* replaced) {
  *replaced = path;
  struct stat st {};
  // Absent (or not to be asked: the write says why), a regular file or a
  // folder (which the write refuses) is replaced.
  if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    return kWriteReplacing;
  }
  if (!S_ISLNK(st.st_mode)) return kWriteThrough;
  struct stat target {};
  // A link to nothing is written through, which creates what it leads to.
  if (stat(path.c_str(), &target) != 0) return kWriteThrough;
  if (!S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) return kWriteThrough;
  // Given a null buffer, realpath allocates its result, which is freed once *replaced holds a
  // copy.
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return kWriteThrough;
  *replaced = real;
  std::free(real);
  return kWriteReplacing;
}

bool ListRegularFiles(const std::string& folder, std::vector<std::string>* names,
                      int* system_error) {
  names->clear();
  *system_error = 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *system_error = errno;
    return false;
  }
  const int dir_fd = dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on failure, and only a failure sets errno, so it
    // must be cleared before each call.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      *system_error = errno;
      break;
    }
    if (IsTemporaryOutputName(entry->d_name)) continue;
    bool regular = entry->d_type == DT_REG;
    // A link's own type says nothing of its target, and some file systems give no type at all.
    // fstatat follows the name from the open folder; a dangling link fails there and is left out.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = fstatat(dir_fd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names->emplace_back(entry->d_name);
  }
  closedir(dir);
  if (*system_error != 0) return false;
  std::sort(names->begin(), names->end());
  return true;
}

bool ListNames(const std::string& folder, std::set<std::string>* names) {
  names->clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return errno == ENOENT;
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    // Nothing is filtered here: subfolders, temporaries, "." and ".." go into the set too.
    names->emplace(entry->d_name);
  }
  closedir(dir);
  return complete;
}

bool EndsInSeparator(const std::string& path) { return !path.empty() && path.back() == '/'; }

std::string OutputKey(const std::string& output, const std::optional<FileId>& id) {
  // The prefixes keep a file named "7:42" from sharing a key with device 7, index 42.
  if (!id) return "name:" + output;
  return "file:" + std::to_string(id->device) + ":" + std::to_string(id->index);
}

bool MakeDirectories(const std::string& folder, std::string* error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The folder's presence decides, not ec, so a folder that another process made in the meantime
  // passes.
  if (IsDirectory(folder)) return true;
  *error = ec ? ec.message() : "not a folder";
  return false;
}
