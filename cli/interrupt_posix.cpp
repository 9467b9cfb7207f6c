#include <pthread.h>

#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/interrupt.h"

namespace {

std::mutex watch_mutex;
std::function<void(int)> stop_handler;

}  // namespace

void WatchStopSignals(std::function<void(int)> on_stop) {
  std::signal(SIGPIPE, SIG_IGN);
  {
    std::lock_guard<std::mutex> lock(watch_mutex);
    stop_handler = std::move(on_stop);
  }
  // Blocked here, so in every thread started later; the watcher takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    std::thread([set] {
      for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        std::lock_guard<std::mutex> lock(watch_mutex);
        if (stop_handler) stop_handler(signal);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had (a tight address-space limit): the signals keep
    // their default action.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

void EndStopSignalWatch() {
  std::lock_guard<std::mutex> lock(watch_mutex);
  stop_handler = nullptr;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}
