#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "convert/file_access.h"
#include "formats/image.h"

int OpenRegularFile(const char* path, UniqueFile* file, int* system_error, std::int64_t* size) {
  file->reset();
  *system_error = 0;
  if (size != nullptr) *size = -1;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *system_error = errno;
    return kOpenFailed;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *system_error = errno;
    close(fd);
    return kOpenFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return S_ISDIR(st.st_mode) ? kOpenedFolder : kOpenedOther;
  }
  // Reads of a regular file never block anyway; the flag goes so that no
  // reader meets EAGAIN. F_SETFL changes only the flags it can change, and of
  // those the open set O_NONBLOCK alone: 0 clears it without asking first.
  fcntl(fd, F_SETFL, 0);
  std::FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    *system_error = errno;
    close(fd);
    return kOpenFailed;
  }
  file->reset(stream);
  if (size != nullptr) *size = static_cast<std::int64_t>(st.st_size);
  return kOpenedRegular;
}

int GetFileId(const char* path, FileId* id, bool* is_folder) {
  struct stat st {};
  if (stat(path, &st) != 0) return kFail;
  id->device = static_cast<std::uint64_t>(st.st_dev);
  id->index = static_cast<std::uint64_t>(st.st_ino);
  if (is_folder != nullptr) *is_folder = S_ISDIR(st.st_mode);
  return kPass;
}

void OpenClosedStandardStreams() {
  // Upwards, so that the descriptors below fd are already taken when fd is opened.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free descriptor, which is this one.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}
