// Output files are written whole or not at all: into a new temporary file in
// the target's folder, renamed over the target once closed.
#pragma once

#include <cstdio>
#include <string>

// Every temporary's file name starts with this; no run takes such a file as a
// source, so one left by a killed process is never converted.
constexpr char kTemporaryPrefix[] = ".~qv";

// Creates a new, empty temporary file beside target, opened "wb"; its path
// goes to temp_path. The path is no longer than 259 bytes when target's is
// not and its folder leaves room (elsewhere than on Windows, beyond that the
// system's own limit holds). When target is an existing regular file the temporary takes its
// permission bits. Null when none can be created, with the system's reason in
// *system_error (when given).
std::FILE* CreateTemporaryOutput(const char* target, std::string* temp_path,
                                 int* system_error = nullptr);

// Replaces target by the finished, closed temporary file; a symbolic link at
// target is replaced, not followed. kPass, or kFail with the system's reason.
int CommitTemporaryOutput(const std::string& temp_path, const char* target,
                          int* system_error = nullptr);

// Removes an unfinished temporary file.
void DiscardTemporaryOutput(const std::string& temp_path);

// True when the file name (no folder) has the temporaries' pattern.
bool IsTemporaryOutputName(const char* name);

// For a run being stopped: removes every temporary still being written and
// refuses new temporaries and commits from then on. Safe from any thread.
void RemoveTemporaryOutputs();

// The per-platform calls under the routine above.
// Creates path exclusively for writing, with the permission bits of target
// when that is a regular file. Null with the system's reason; *exists set when
// the name was taken.
std::FILE* CreateExclusiveFile(const char* path, const char* target, bool* exists,
                               int* system_error);
// Renames from over to, replacing it; 0 or the system's reason.
int ReplaceFileByRename(const char* from, const char* to);
void RemoveFileQuietly(const char* path);
