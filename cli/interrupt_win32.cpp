// Console events on Windows: the handler runs on a thread of its own, and the
// process is ended when it returns, so it waits for on_stop to end it.
#include <windows.h>

#include <mutex>
#include <utility>

#include "cli/interrupt.h"

namespace {

std::mutex watch_mutex;
std::function<void(int)> stop_handler;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int signal = kSignalHangup;  // the console closed, a logoff, a shutdown
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) signal = kSignalInterrupt;
  std::function<void(int)> handler;
  {
    std::lock_guard<std::mutex> lock(watch_mutex);
    handler = stop_handler;
  }
  if (!handler) return FALSE;
  handler(signal);
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void WatchStopSignals(std::function<void(int)> on_stop) {
  {
    std::lock_guard<std::mutex> lock(watch_mutex);
    stop_handler = std::move(on_stop);
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void EndStopSignalWatch() {
  std::lock_guard<std::mutex> lock(watch_mutex);
  stop_handler = nullptr;
}

const char* SignalName(int signal) {
  switch (signal) {
    case kSignalHangup:
      return "closing the console";
    case kSignalInterrupt:
      return "Ctrl-C";
    case kSignalBrokenPipe:
      return "a broken pipe";
    default:
      return "a signal";
  }
}
