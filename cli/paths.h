// File-system queries of the command line, on byte strings in the system's
// code page (std::filesystem would re-encode them on Windows).
#pragma once

#include <string>
#include <vector>

// The path made absolute from the current folder and lexically normalised.
std::string AbsolutePath(const std::string& path);

bool IsDirectory(const std::string& path);

// Whether anything stands at path (a dangling symbolic link counts).
bool PathExists(const std::string& path);

// Full paths of the regular files directly inside folder, in name order.
std::vector<std::string> RegularFilesIn(const std::string& folder);

// Creates folder and its missing parents; false (with a reason) when it is
// not a folder afterwards.
bool MakeDirectories(const std::string& folder, std::string* error);
