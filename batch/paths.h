// File-system queries of the command line, on byte strings in the system's
// code page (std::filesystem would re-encode them on Windows).
#pragma once

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert/file_access.h"
#include "convert/output_format.h"

bool IsDirectory(const std::string& path);

// What a path names: its identity when it can be told, and whether it is a
// folder.
struct PathIdentity {
  std::optional<FileId> id;
  bool folder = false;
};

// Each path's identity (GetFileId), asked on up to threads threads when the
// list is long: the lookups are independent, and made one after the other
// they delay every worker's start. A thread that cannot be had leaves its
// share to the calling one.
std::vector<PathIdentity> IdentifyPaths(const std::vector<std::string>& paths, unsigned threads);

// Whether the names of new outputs are looked up while the run is planned.
// Linux keeps the answer of a lookup that found nothing, so the link that
// names the output later finds it there instead of searching the folder
// while it holds the folder's lock, which the workers queue on.
#if defined(_WIN32)
inline constexpr bool kNewOutputsLookedUp = false;
#else
inline constexpr bool kNewOutputsLookedUp = true;
#endif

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

// How a finished report reaches a target that is written as it stands.
// Opens path for writing without ever blocking: a named pipe no process
// reads is refused (ENXIO), not waited on. A name of one of this process's
// descriptors (/dev/stdout, /dev/fd/3), or the file standard output or error
// is, when that is a regular file, is written through that descriptor at its
// offset, so what it holds stays. Null with the system's reason.
std::FILE* OpenWriteThrough(const std::string& path, int* system_error);

// Whether path names one of this process's descriptors on a regular file, or
// that file itself when standard output or error is on it: it is then
// written through the descriptor, never replaced.
bool IsOwnRegularDescriptor(const std::string& path);

// Whether the folder at dir can be written in, or be created: 0, or the
// system's reason (ENOTDIR when a file stands at it or at one of its
// parents).
int FolderUsable(const std::string& dir);

// The name path is written under, for telling targets apart before they
// exist: absolute, the folders that exist resolved, links included.
std::string TargetKey(const std::string& path);

// The output path of a source in folder: the folder, then the source's file
// name with its extension replaced by that of the output kind. Empty when it
// cannot be made:
// on Windows, above 259 bytes; elsewhere the system's own limits apply when
// it is written.
std::string OutputPathFor(const std::string& folder, const std::string& source, int kind);

// Whether path ends in a separator, so a name can follow it directly.
bool EndsInSeparator(const std::string& path);

// What tells outputs apart: the file's identity when it exists (id), else its
// name (on Windows compared without regard to case, as the system does).
std::string OutputKey(const std::string& output, const std::optional<FileId>& id);

// Creates folder and its missing parents; false (with a reason) when it is
// not a folder afterwards.
bool MakeDirectories(const std::string& folder, std::string* error);
