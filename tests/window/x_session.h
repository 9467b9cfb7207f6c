// A private X server for the window tests: Xvfb on a display number it picks
// itself, optionally with a window manager, plus screenshots and the
// processes a test starts on it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3, top row first

  bool Valid() const { return width > 0 && height > 0; }
  const std::uint8_t* At(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  }
};

class XSession {
 public:
  // Starts Xvfb (1024 x 768, 24 bits); with window_manager, openbox on it.
  explicit XSession(bool window_manager = false);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool Ready() const { return !display_.empty(); }
  const std::string& Display() const { return display_; }

  // Sets DISPLAY, NO_AT_BRIDGE and GSETTINGS_BACKEND in this process.
  void Export() const;

  // Starts a program on the display in folder, its output appended to log.
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& folder,
              const std::string& log) const;
  // Runs a shell command on the display; returns its exit status and output.
  int Shell(const std::string& command, std::string* output = nullptr) const;

  // The id of the first window whose name matches pattern within seconds, or "".
  std::string WaitForWindow(const std::string& pattern, double seconds) const;
  bool WindowExists(const std::string& pattern) const;

  Screenshot Capture() const;

 private:
  std::string display_;
  pid_t server_ = -1;
  pid_t window_manager_ = -1;
};

// Calls done until it returns true or seconds pass; returns its last answer.
bool WaitUntil(const std::function<bool()>& done, double seconds);

// Waits for a process to end within seconds; its exit status, or -1 (and the
// process is stopped) when it did not end.
int WaitForExit(pid_t process, double seconds);
void StopProcess(pid_t process);
// True while the process has not ended.
bool StillRunning(pid_t process);
