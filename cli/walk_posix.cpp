/*
 * Lists one folder through std::filesystem, taking errors as codes, and marks each entry as file,
 * folder or neither.
 */
#include <filesystem>
#include <system_error>

#include "cli/walk.h"

namespace fs = std::filesystem;

bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries, std::string* error) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    FolderEntry entry;
    entry.name = it->path().filename().string();
    // Kept apart from ec: an entry whose type cannot be read is neither, and the listing goes on.
    std::error_code type_ec;
    const fs::file_status own = it->symlink_status(type_ec);
    if (fs::is_symlink(own)) {
      // A dangling link gives false here.
      entry.is_file = fs::is_regular_file(it->status(type_ec));
    } else {
      entry.is_file = fs::is_regular_file(own);
      entry.is_folder = fs::is_directory(own);
    }
    entries->push_back(std::move(entry));
  }
  if (ec) {
    *error = "cannot list folder: " + ec.message();
    return false;
  }
  return true;
}
