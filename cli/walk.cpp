/*
 * Gathers the files of a folder tree into one list by recursion. Each level sorts its entries and
 * appends to the same vector, so a subfolder's files stand where its name sorts among its
 * siblings.
 */
#include "cli/walk.h"

#include <algorithm>

#include "convert/output_file.h"
#include "convert/path.h"
#include "formats/image.h"

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  // Keeps subfolder relative at the top: "" and "a" give "a", not "/a".
  if (folder.empty()) return name;
  const char last = folder.back();
  if (last == kPathSeparator || last == '/') return folder + name;
  return folder + kPathSeparator + name;
}

void WalkInto(const std::string& folder, const std::string& subfolder,
              const std::vector<FileId>& skipped, std::vector<WalkedFile>* found) {
  std::vector<FolderEntry> entries;
  std::string error;
  if (!ListFolder(folder, &entries, &error)) {
    found->push_back({folder, subfolder, error});
    return;
  }
  // ListFolder promises no order; sorting makes the result repeatable. Names compare by bytes, so
  // "B" comes before "a".
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const FolderEntry& entry : entries) {
    if (IsTemporaryOutputName(entry.name.c_str())) continue;  // a run's, perhaps a killed one's
    const std::string path = Join(folder, entry.name);
    if (entry.is_file) {
      found->push_back({path, subfolder, ""});
    } else if (entry.is_folder) {
      FileId id;
      // A folder whose identity cannot be read is entered.
      if (!skipped.empty() && GetFileId(path.c_str(), &id) == kPass &&
          std::find(skipped.begin(), skipped.end(), id) != skipped.end()) {
        continue;
      }
      WalkInto(path, Join(subfolder, entry.name), skipped, found);
    }
  }
}

}  // namespace

std::vector<WalkedFile> WalkFolder(const std::string& folder, const std::vector<FileId>& skipped) {
  std::vector<WalkedFile> found;
  // The starting folder is not compared with skipped, only those below it.
  WalkInto(folder, "", skipped, &found);
  return found;
}
