// File-system queries of the command line, on byte strings in the system's
// code page (std::filesystem would re-encode them on Windows).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert/file_access.h"

bool IsDirectory(const std::string& path);

// Whether anything stands at path (a dangling symbolic link counts).
bool PathExists(const std::string& path);

// The names (no folder) of the regular files directly inside folder, links
// followed, in name order; temporaries of a run are left out. false with the
// system's reason when the folder cannot be listed.
bool ListRegularFiles(const std::string& folder, std::vector<std::string>* names,
                      int* system_error);

// The names of everything in folder, into *names: true, with none when the
// folder does not exist; false when it cannot be told (the names must then be
// asked one by one).
bool ListNames(const std::string& folder, std::set<std::string>* names);

// How a file the command line writes at a path the user named is put there.
// kWriteReplacing: written beside *replaced and renamed over it, so it is
// whole or untouched; *replaced is the path itself, or the file a symbolic
// link leads to, so the link stays. kWriteThrough: a device, a FIFO or another
// file that is not replaced but opened and written as it stands (/dev/null,
// /dev/stdout on a pipe, a named pipe a reader waits on).
enum WriteTarget { kWriteReplacing, kWriteThrough };
WriteTarget WriteTargetOf(const std::string& path, std::string* replaced);

// Whether path ends in a separator, so a name can follow it directly.
bool EndsInSeparator(const std::string& path);

// What tells outputs apart: the file's identity when it exists (id), else its
// name (on Windows compared without regard to case, as the system does).
std::string OutputKey(const std::string& output, const std::optional<FileId>& id);

// Creates folder and its missing parents; false (with a reason) when it is
// not a folder afterwards.
bool MakeDirectories(const std::string& folder, std::string* error);
