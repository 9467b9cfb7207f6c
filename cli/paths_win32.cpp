// The command line's file-system queries through the ANSI Win32 calls, so
// names in the system's code page (Shift-JIS on Japanese Windows) pass through
// unchanged.
#include <windows.h>

#include <algorithm>

#include "cli/paths.h"

std::string AbsolutePath(const std::string& path) {
  char buffer[MAX_PATH * 4];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  if (n == 0 || n >= sizeof buffer) return path;
  return std::string(buffer, n);
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> RegularFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  const std::string pattern = folder + "\\*";
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const DWORD skip = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
      if ((data.dwFileAttributes & skip) == 0) names.emplace_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
  std::sort(names.begin(), names.end());
  std::string base = folder;
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  std::vector<std::string> files;
  for (const std::string& name : names) files.push_back(base + name);
  return files;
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
