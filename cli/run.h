// The batch run of the command line: palette, output folder, the sources
// converted by the workers, one line each in source order.
#pragma once

#include "cli/options.h"

// Converts every source of options; returns the exit code.
int Run(const Options& options);
