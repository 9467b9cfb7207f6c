// Stopping a run from outside: SIGINT, SIGTERM and SIGHUP on POSIX systems;
// Ctrl-C, Ctrl-Break and closing the console on Windows.
#pragma once

#include <functional>

// The numbers the exit code is made of (128 + the number), on every system.
constexpr int kSignalHangup = 1;
constexpr int kSignalInterrupt = 2;
constexpr int kSignalBrokenPipe = 13;
constexpr int kSignalTerminate = 15;

// From now on those signals no longer end the process: on_stop is called with
// the signal's number, on a thread of its own, and the run is to end the
// process soon after. A write to a closed pipe fails with EPIPE instead of
// killing the process. Call before any other thread starts.
void WatchStopSignals(std::function<void(int)> on_stop);

// on_stop is never called again; the signals are ignored until the process
// ends.
void EndStopSignalWatch();

// The signal's name for messages ("SIGINT").
const char* SignalName(int signal);
