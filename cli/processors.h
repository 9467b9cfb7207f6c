// The processors this process may run on.
#pragma once

// The processors in the process's affinity mask (at least 1).
unsigned AvailableProcessors();
