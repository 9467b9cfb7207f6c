// What a run writes besides its outputs (the output folder, the folder of the
// pictures of misses, the report), checked before anything is created, so a
// run that cannot go on writes and creates nothing, and none of them takes
// the place of a file the run reads or writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "convert/file_access.h"

// Whether a folder the run writes in (what: "output folder", "folder of
// --mark-unmatched") can be used or created; kPass, or kFail after saying why.
int CheckFolderTarget(const std::string& dir, const char* what);

// Whether the report can go to path (not "-"): not a folder, not a file the
// run reads or writes, in a folder that exists or that the run creates;
// kPass, or kFail after saying why.
int CheckReportTarget(const std::string& path, const RunFiles& files);

// Creates dir and its missing parents, adding the ones made to *made (the
// outermost first); false with the reason when it is no folder afterwards.
bool CreateFolders(const std::string& dir, std::vector<std::string>* made, std::string* error);

// Removes the folders CreateFolders made, innermost first, when empty.
void RemoveFolders(const std::vector<std::string>& made);
