#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "convert/output_file.h"

int RegularFilePermissions(const char* target) {
  // A symbolic link at target is replaced by the new file, so only a regular
  // file there counts.
  struct stat existing {};
  if (lstat(target, &existing) != 0 || !S_ISREG(existing.st_mode)) return -1;
  return static_cast<int>(existing.st_mode & 07777);
}

std::FILE* CreateExclusiveFile(const char* path, int permissions, bool* exists, int* system_error) {
  *exists = false;
  // 0666 under the umask, like a file fopen would create.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *exists = errno == EEXIST;
    *system_error = errno;
    return nullptr;
  }
  if (permissions >= 0) fchmod(fd, static_cast<mode_t>(permissions));
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    *system_error = errno;
    close(fd);
    unlink(path);
    return nullptr;
  }
  return stream;
}

#if defined(O_TMPFILE)
namespace {

// How an unnamed file is given a name: by its descriptor, which needs a
// privilege, or through /proc/self/fd, which any process may use.
enum LinkMethod : int { kByDescriptor, kThroughProc, kNoLink };
std::atomic<int> g_link_method{kByDescriptor};

// Whether /proc/self/fd leads to this process's descriptors; asked once.
bool ProcLeadsToOwnFiles(int fd) {
  static const bool leads = [fd] {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    struct stat through {
    }, own{};
    return stat(path.c_str(), &through) == 0 && fstat(fd, &own) == 0 &&
           through.st_dev == own.st_dev && through.st_ino == own.st_ino;
  }();
  return leads;
}

}  // namespace

std::FILE* CreateUnnamedFile(const std::string& folder) {
  if (g_link_method.load(std::memory_order_relaxed) == kNoLink) return nullptr;
  // 0666 under the umask, like a file fopen would create. Any failure (a
  // kernel or a file system without such files, a folder not there) is left
  // to the named temporary, which reports it.
  const int fd =
      open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  // Only files that can surely be named are made: /proc is the way open to
  // every process, so without it none are.
  if (!ProcLeadsToOwnFiles(fd)) {
    g_link_method.store(kNoLink, std::memory_order_relaxed);
    close(fd);
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) close(fd);
  return stream;
}

int LinkUnnamedFile(std::FILE* stream, const char* path) {
  const int fd = fileno(stream);
  if (g_link_method.load(std::memory_order_relaxed) == kByDescriptor) {
    if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
    // Without the privilege the call fails as if the file were not there.
    if (errno != ENOENT) return errno;
    g_link_method.store(kThroughProc, std::memory_order_relaxed);
  }
  const std::string through = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, through.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}
#else
std::FILE* CreateUnnamedFile(const std::string& /*folder*/) { return nullptr; }
int LinkUnnamedFile(std::FILE* /*stream*/, const char* /*path*/) { return ENOTSUP; }
#endif

int ReplaceFileByRename(const char* from, const char* to) {
  return std::rename(from, to) == 0 ? 0 : errno;
}

void RemoveFileQuietly(const char* path) { unlink(path); }
