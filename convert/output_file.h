// Output files are written whole or not at all: into a new temporary file in
// the target's folder, given the target's name once written.
#pragma once

#include <cstdio>
#include <string>

// Every temporary's file name starts with this; no run takes such a file as a
// source, so one left by a killed process is never converted.
constexpr char kTemporaryPrefix[] = ".~qv";

// An output being written. Where the target's folder takes one (Linux), and
// no regular file stands at the target yet, it is an unnamed file that gets
// its name only when committed: one directory entry made, none renamed. Else
// it is a named temporary beside the target, renamed over it when committed.
struct TemporaryOutput {
  std::FILE* stream = nullptr;  // opened "wb"
  std::string path;             // the named temporary's path; empty when unnamed
};

// Creates a new, empty temporary output for target. A named one's path is no
// longer than 259 bytes when target's is not and its folder leaves room
// (elsewhere than on Windows, beyond that the system's own limit holds). When
// target is an existing regular file the temporary takes its permission bits,
// unless new_name says the caller's listing of the folder showed no such name
// (a file made there since is still replaced, with the new file's own bits).
// kPass, or kFail when none can be created, with the system's reason in
// *system_error (when given).
int CreateTemporaryOutput(const char* target, TemporaryOutput* temp, int* system_error = nullptr,
                          bool new_name = false);

// Closes the stream, written and flushed by the caller, and puts the file at
// target, replacing what is there; a symbolic link at target is replaced, not
// followed. kPass, or kFail with the system's reason; on kFail the temporary
// is left to the caller's discard.
int CommitTemporaryOutput(TemporaryOutput* temp, const char* target, int* system_error = nullptr);

// Closes a temporary output that is not to be kept (when still open) and
// removes it.
void DiscardTemporaryOutput(TemporaryOutput* temp);

// True when the file name (no folder) has the temporaries' pattern.
bool IsTemporaryOutputName(const char* name);

// For a run being stopped: removes every temporary still being written and
// refuses new temporaries and commits from then on. Safe from any thread.
void RemoveTemporaryOutputs();

// The per-platform calls under the routines above.
// The permission bits of a regular file at target; -1 when there is none
// (nothing, a link, a folder), or where a new file takes its folder's rules.
int RegularFilePermissions(const char* target);
// Creates path exclusively for writing, with the permission bits given (when
// not -1). Null with the system's reason; *exists set when the name was taken.
std::FILE* CreateExclusiveFile(const char* path, int permissions, bool* exists, int* system_error);
// Creates an unnamed file for writing in folder (with its final separator;
// empty for the current one), when the system offers such files there. Null
// otherwise: the caller makes a named temporary instead.
std::FILE* CreateUnnamedFile(const std::string& folder);
// Gives the unnamed file of stream the name path; 0, or the system's reason
// (EEXIST when the name is taken).
int LinkUnnamedFile(std::FILE* stream, const char* path);
// Renames from over to, replacing it; 0 or the system's reason.
int ReplaceFileByRename(const char* from, const char* to);
void RemoveFileQuietly(const char* path);
