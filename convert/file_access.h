// Opening what a run reads, and telling files apart by what they are rather
// than by how their names are written.
#pragma once

#include <cstdint>

#include "formats/stream.h"

// OpenRegularFile results.
constexpr int kOpenedRegular = 0;
constexpr int kOpenFailed = 1;  // the system's reason in *system_error
constexpr int kOpenedFolder = 2;
constexpr int kOpenedOther = 3;  // a FIFO, a device, a socket

// Opens path for reading in binary mode when it is a regular file. The open
// never blocks (a FIFO without a writer is refused at once, not waited for),
// and the test is made on the opened file, so what is read is what was
// tested. file stays empty on any other result. *size, when asked for, is the
// file's size as the test found it, or -1 where the test does not tell it.
int OpenRegularFile(const char* path, UniqueFile* file, int* system_error,
                    std::int64_t* size = nullptr);

// What a file is, whatever name it is reached by: device and inode on POSIX
// systems, volume serial number and file index on Windows.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// kPass with id filled when path names an existing file (links followed);
// *is_folder, when given, tells whether it is a folder.
int GetFileId(const char* path, FileId* id, bool* is_folder = nullptr);

// Standard input, output and error that are closed at start are opened on the
// null device, so no file the program opens later takes descriptor 0, 1 or 2
// and receives what is printed. Call first, before anything else is opened.
void OpenClosedStandardStreams();
