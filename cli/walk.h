// The walk of a folder tree for --recursive.
#pragma once

#include <string>
#include <vector>

#include "convert/file_access.h"

// One name found in a folder. A symbolic link counts as what it points to,
// except that a link to a folder is neither (links to folders are not followed).
struct FolderEntry {
  std::string name;
  bool is_file = false;  // a regular file
  bool is_folder = false;
};

// The entries of folder in any order; false (with the system's reason) when
// it cannot be listed.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries, std::string* error);

// What the walk found: a regular file, or a folder that could not be listed.
struct WalkedFile {
  std::string path;       // the walked folder as given, then the names below it
  std::string subfolder;  // the file's folder relative to the walked one; empty at its top
  std::string error;      // for a folder that could not be listed: why (path is the folder)
};

// Every regular file of the tree below folder, depth first, each folder's
// entries in name order. Folders that cannot be listed are reported in place
// and the walk goes on; the folders of skipped are not entered.
std::vector<WalkedFile> WalkFolder(const std::string& folder,
                                   const std::vector<FileId>& skipped = {});
