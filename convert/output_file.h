// Output files are written whole or not at all: into a new temporary file in
// the target's folder, renamed over the target once closed.
#pragma once

#include <cstdio>
#include <string>

// Creates a new, empty temporary file beside target, opened "wb"; its name goes
// to temp_path. Null when none can be created.
std::FILE* CreateTemporaryOutput(const char* target, std::string* temp_path);

// Replaces target by the finished temporary file; kPass or kFail.
int CommitTemporaryOutput(const std::string& temp_path, const char* target);

// Removes an unfinished temporary file.
void DiscardTemporaryOutput(const std::string& temp_path);
