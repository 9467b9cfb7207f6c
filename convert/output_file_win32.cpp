// Output files on Windows: exclusive creation through the C runtime,
// replacement through MoveFileEx.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "convert/output_file.h"
#include "convert/system_error.h"

// A new file takes the folder's inherited access rules, as a replaced one had.
int RegularFilePermissions(const char* /*target*/) { return -1; }

std::FILE* CreateExclusiveFile(const char* path, int /*permissions*/, bool* exists,
                               int* system_error) {
  *exists = false;
  // _O_EXCL: a file of that name already there is never reused.
  const int fd =
      _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    *exists = errno == EEXIST;
    *system_error = errno;
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) {
    *system_error = errno;
    _close(fd);
    DeleteFileA(path);
    return nullptr;
  }
  return stream;
}

int ReplaceFileByRename(const char* from, const char* to) {
  // Unlike rename, MoveFileEx replaces an existing target.
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) return 0;
  return ErrnoFromWindowsError(GetLastError());
}

void RemoveFileQuietly(const char* path) { DeleteFileA(path); }

// Windows has no unnamed files: every output goes through a named temporary.
std::FILE* CreateUnnamedFile(const std::string& /*folder*/) { return nullptr; }
int LinkUnnamedFile(std::FILE* /*stream*/, const char* /*path*/) { return ENOSYS; }
