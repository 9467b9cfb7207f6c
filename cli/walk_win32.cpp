// Folder listing through the ANSI calls, so names in the system's code page
// pass through unchanged.
#include <windows.h>

#include <cstring>

#include "cli/walk.h"
#include "convert/system_error.h"

bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries, std::string* error) {
  std::string pattern = folder;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    *error =
        std::string("cannot list folder: ") + std::strerror(ErrnoFromWindowsError(GetLastError()));
    return false;
  }
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    const DWORD a = data.dwFileAttributes;
    FolderEntry entry;
    entry.name = name;
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // Junctions and links to folders are reparse points: not followed.
      entry.is_folder = (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    } else {
      entry.is_file = (a & FILE_ATTRIBUTE_DEVICE) == 0;
    }
    entries->push_back(std::move(entry));
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return true;
}
