// The deterministic sets the benchmarks measure on (bench/sets.cpp says what
// they hold).
#pragma once

#include <filesystem>
#include <string>

#include "testing/fixtures.h"

// DIR/palette.act: the sets' palette.
bool WriteSetPalette(const std::filesystem::path& dir);

// DIR/NAME/: the sources of set NAME (sprites, mixed or large). False for an
// unknown name or a file that cannot be written.
bool WriteSet(const std::filesystem::path& dir, const std::string& name);
