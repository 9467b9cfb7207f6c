#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "batch/paths.h"
#include "convert/output_file.h"
#include "convert/path.h"

namespace fs = std::filesystem;

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

namespace {

// Where a chain of symbolic links from path ends: the first name that is no
// link (existing or not). Empty for a loop or a chain too long.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) return "";
    path =
        target.is_absolute() ? target.string() : (fs::path(path).parent_path() / target).string();
  }
  return "";
}

// The descriptor a name of one stands for: /dev/stdout, /dev/fd/N,
// /proc/self/fd/N; -1 for any other name.
int DescriptorNamed(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t n = std::strlen(prefix);
    if (path.size() <= n || path.size() > n + 9 || path.compare(0, n, prefix) != 0) continue;
    int fd = 0;
    for (std::size_t i = n; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9') return -1;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return -1;
}

// The descriptor of this process a report at path is written through: one
// it names, or standard output or error when path is their file; -1 when
// none, or when the file is no regular file (then the name is opened).
int OwnRegularDescriptor(const std::string& path) {
  struct stat named {};
  if (stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return -1;
  const int fd = DescriptorNamed(path);
  if (fd >= 0) return fd;
  for (int standard : {1, 2}) {
    struct stat st {};
    if (fstat(standard, &st) == 0 && st.st_dev == named.st_dev && st.st_ino == named.st_ino) {
      return standard;
    }
  }
  return -1;
}

}  // namespace

bool IsOwnRegularDescriptor(const std::string& path) { return OwnRegularDescriptor(path) >= 0; }

std::FILE* OpenWriteThrough(const std::string& path, int* system_error) {
  *system_error = 0;
  const int own = OwnRegularDescriptor(path);
  // A descriptor shares its offset (and O_APPEND) with what the shell opened.
  const int fd = own >= 0 ? dup(own) : open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *system_error = errno;
    return nullptr;
  }
  if (own < 0) {
    // Opened without waiting for a reader; written as any other file.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    *system_error = errno;
    close(fd);
  }
  return stream;
}

int FolderUsable(const std::string& dir) {
  // The folder, or the nearest of its parents that exists, is asked.
  std::string at = dir.empty() ? std::string(".") : dir;
  for (;;) {
    struct stat st {};
    if (stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      return access(at.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
    }
    if (errno == ENOTDIR) return ENOTDIR;
    if (errno != ENOENT) return errno;
    const fs::path parent = fs::path(at).parent_path();
    if (parent.empty() || parent == fs::path(at)) {
      at = ".";
      if (fs::path(dir).is_absolute()) return ENOENT;
    } else {
      at = parent.string();
    }
  }
}

std::string TargetKey(const std::string& path) {
  std::error_code ec;
  const std::string followed = FollowLinks(path);
  const fs::path absolute = fs::absolute(followed.empty() ? path : followed, ec);
  if (ec) return path;
  const fs::path key = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal().string() : key.string();
}

std::string OutputPathFor(const std::string& folder, const std::string& source, int kind) {
  const std::size_t separator = source.rfind(kPathSeparator);
  const std::string_view name =
      std::string_view(source).substr(separator == std::string::npos ? 0 : separator + 1);
  const std::string_view stem = name.substr(0, name.rfind('.'));
  const std::string_view extension = OutputExtension(kind);
  std::string path;
  path.reserve(folder.size() + 1 + stem.size() + extension.size());
  path.append(folder).append(1, kPathSeparator).append(stem).append(extension);
  return path;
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
  // A link to nothing: what it leads to is written beside and renamed into
  // place, so it is whole or absent.
  if (stat(path.c_str(), &target) != 0) {
    const std::string end = FollowLinks(path);
    if (!end.empty()) *replaced = end;
    return kWriteReplacing;
  }
  if (!S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) return kWriteThrough;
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
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      *system_error = errno;
      break;
    }
    if (IsTemporaryOutputName(entry->d_name)) continue;
    bool regular = entry->d_type == DT_REG;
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
    names->emplace(entry->d_name);
  }
  closedir(dir);
  return complete;
}

bool EndsInSeparator(const std::string& path) { return !path.empty() && path.back() == '/'; }

std::string OutputKey(const std::string& output, const std::optional<FileId>& id) {
  if (!id) return "name:" + output;
  return "file:" + std::to_string(id->device) + ":" + std::to_string(id->index);
}

bool MakeDirectories(const std::string& folder, std::string* error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (IsDirectory(folder)) return true;
  *error = ec ? ec.message() : "not a folder";
  return false;
}
