// The command line's file-system queries through the ANSI Win32 calls, so
// names in the system's code page (Shift-JIS on Japanese Windows) pass through
// unchanged.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>

#include "formats/image.h"

#include "batch/paths.h"
#include "convert/file_access.h"
#include "convert/output_file.h"
#include "convert/path.h"
#include "convert/system_error.h"

// Names there compare without regard to case: they are asked one by one.
bool ListNames(const std::string&, std::set<std::string>* names) {
  names->clear();
  return false;
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

WriteTarget WriteTargetOf(const std::string& path, std::string* replaced) {
  *replaced = path;
  return kWriteReplacing;
}

bool IsOwnRegularDescriptor(const std::string&) { return false; }

std::FILE* OpenWriteThrough(const std::string& path, int* system_error) {
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  *system_error = stream == nullptr ? errno : 0;
  return stream;
}

int FolderUsable(const std::string& dir) {
  // The folder, or the nearest of its parents that exists, is asked.
  std::string at = dir;
  while (!at.empty()) {
    const DWORD attributes = GetFileAttributesA(at.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
    }
    const std::size_t separator = at.find_last_of("\\/");
    if (separator == std::string::npos || separator == 0) break;
    at.resize(separator);
  }
  return 0;
}

std::string TargetKey(const std::string& path) {
  char full[MAX_PATH] = {};
  const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  std::string key = n > 0 && n < MAX_PATH ? std::string(full, n) : path;
  // Names there compare without regard to case.
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
  }
  return key;
}

std::string OutputPathFor(const std::string& folder, const std::string& source, int kind) {
  char output[kPathBufferSize];
  if (BuildOutputPath(folder.c_str(), source.c_str(), output, kind) != kPass) return "";
  return output;
}

bool ListRegularFiles(const std::string& folder, std::vector<std::string>* names,
                      int* system_error) {
  names->clear();
  *system_error = 0;
  WIN32_FIND_DATAA data;
  std::string pattern = folder;
  if (!EndsInSeparator(pattern)) pattern += '\\';
  pattern += '*';
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return true;  // nothing inside, not even . and ..
    *system_error = ErrnoFromWindowsError(error);
    return false;
  }
  do {
    const DWORD skip = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if ((data.dwFileAttributes & skip) == 0 && !IsTemporaryOutputName(data.cFileName)) {
      names->emplace_back(data.cFileName);
    }
  } while (FindNextFileA(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    *system_error = ErrnoFromWindowsError(error);
    return false;
  }
  std::sort(names->begin(), names->end());
  return true;
}

// A trail byte 0x5C of a double-byte character is no separator.
bool EndsInSeparator(const std::string& path) {
  const char* last = nullptr;
  for (const char* p = path.c_str(); *p != '\0'; p = CharNextA(p)) last = p;
  return last != nullptr && (*last == '\\' || *last == '/');
}

std::string OutputKey(const std::string& output, const std::optional<FileId>& id) {
  if (id) return "file:" + std::to_string(id->device) + ":" + std::to_string(id->index);
  // CharUpperBuffA knows the code page: trail bytes are left alone.
  std::string upper = output;
  if (!upper.empty()) CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
  return "name:" + upper;
}

bool MakeDirectories(const std::string& folder, std::string* error) {
  if (IsDirectory(folder)) return true;
  // Create each missing parent, stepping over double-byte characters so a
  // trail byte 0x5C is not taken for a separator.
  for (const char* p = folder.c_str(); *p != '\0'; p = CharNextA(p)) {
    if ((*p == '\\' || *p == '/') && p != folder.c_str()) {
      const std::string prefix(folder.c_str(), static_cast<std::size_t>(p - folder.c_str()));
      if (!prefix.empty() && prefix.back() != ':') CreateDirectoryA(prefix.c_str(), nullptr);
    }
  }
  CreateDirectoryA(folder.c_str(), nullptr);
  if (IsDirectory(folder)) return true;
  *error = "cannot create it (error " + std::to_string(GetLastError()) + ")";
  return false;
}
