#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "convert/output_file.h"

std::FILE* CreateExclusiveFile(const char* path, const char* target, bool* exists,
                               int* system_error) {
  *exists = false;
  // 0666 under the umask, like a file fopen would create.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *exists = errno == EEXIST;
    *system_error = errno;
    return nullptr;
  }
  // A replaced output keeps who may read it. A symbolic link at target is
  // replaced by the new file, so only a regular file there counts.
  struct stat existing {};
  if (lstat(target, &existing) == 0 && S_ISREG(existing.st_mode)) {
    fchmod(fd, existing.st_mode & 07777);
  }
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    *system_error = errno;
    close(fd);
    unlink(path);
    return nullptr;
  }
  return stream;
}

int ReplaceFileByRename(const char* from, const char* to) {
  return std::rename(from, to) == 0 ? 0 : errno;
}

void RemoveFileQuietly(const char* path) { unlink(path); }
