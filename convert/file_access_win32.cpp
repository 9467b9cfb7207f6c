// Files on Windows: CreateFileA with the type of the opened handle tested,
// then a C runtime stream over it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "convert/file_access.h"
#include "convert/system_error.h"
#include "formats/image.h"

// Ownership passes from the handle to the descriptor to the stream, and each failure exit closes
// only the one that holds the file at that point. On this system *size stays -1 even on success.
int OpenRegularFile(const char* path, UniqueFile* file, int* system_error, std::int64_t* size) {
  file->reset();
  *system_error = 0;
  if (size != nullptr) *size = -1;  // asked by the reader
  // CreateFileA without FILE_FLAG_BACKUP_SEMANTICS fails on a folder, so folders are recognised by
  // their attributes first. When the attributes cannot be read, the open below runs anyway and
  // supplies the error.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return kOpenedFolder;
  }
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *system_error = ErrnoFromWindowsError(GetLastError());
    return kOpenFailed;
  }
  // Devices (CON, NUL, COM1) and pipes are character or pipe handles.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return kOpenedOther;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    *system_error = errno;
    CloseHandle(handle);
    return kOpenFailed;
  }
  std::FILE* stream = _fdopen(fd, "rb");
  if (stream == nullptr) {
    *system_error = errno;
    // The descriptor has owned the handle since _open_osfhandle, so _close releases both; a
    // CloseHandle as well would close it twice.
    _close(fd);
    return kOpenFailed;
  }
  file->reset(stream);
  return kOpenedRegular;
}

int GetFileId(const char* path, FileId* id, bool* is_folder) {
  // Access 0 is enough to query the file's facts, and FILE_FLAG_BACKUP_SEMANTICS lets a folder be
  // opened too.
  HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kFail;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!known) return kFail;
  id->device = info.dwVolumeSerialNumber;
  // Widened before the shift, as a 32-bit value cannot be shifted by 32: high 1 and low 2 give
  // 0x100000002.
  id->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if (is_folder != nullptr) *is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return kPass;
}

void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    const intptr_t handle = _get_osfhandle(fd);
    if (handle != -1 && handle != -2) continue;
    const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (opened < 0) continue;
    // When the descriptor was not the one _open handed out, the null device is copied onto it and
    // the spare closed.
    if (opened != fd) {
      _dup2(opened, fd);
      _close(opened);
    }
  }
}
