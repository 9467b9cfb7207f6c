/*
 * Runs child processes on a virtual X display and watches them by polling. The constructor must
 * learn the display number from Xvfb before anything else can start, since the programs started
 * later get it through DISPLAY. Shell commands on that display find windows and take the
 * screenshot, which is parsed from a temporary PPM file. Waiting goes through one polling loop,
 * and ending a process also reaps it with waitpid, so no zombie stays behind.
 */
#include "tests/window/x_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "testing/test_util.h"

namespace {

constexpr double kServerStartSeconds = 15.0;

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Reads the display number Xvfb writes to the pipe once it accepts clients.
std::string ReadDisplayNumber(int fd, double seconds) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Without O_NONBLOCK a silent server would hold read() forever and the deadline would never be
  // checked.
  fcntl(fd, F_SETFL, O_NONBLOCK);
  while (std::chrono::steady_clock::now() < deadline) {
    char c = 0;
    const ssize_t got = read(fd, &c, 1);
    if (got == 1) {
      if (c == '\n') return number;
      number += c;
    } else if (got == 0) {
      // End of file means that no process holds the write end any longer, so no number can come.
      return "";
    } else {
      Sleep(0.02);
    }
  }
  return "";
}

// Returns the child's pid, or -1 when fork fails, a value StopProcess and WaitForExit ignore. The
// environment and folder change only in the child, after the fork.
pid_t SpawnWith(const std::vector<std::string>& argv, const std::string& display,
                const std::string& folder, const std::string& log, int keep_fd) {
  const pid_t child = fork();
  if (child != 0) return child;
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
  const int out = log.empty() ? open("/dev/null", O_WRONLY)
                              : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
    close(out);
  }
  // Drops descriptors inherited from the test, such as the read end of the display pipe. keep_fd
  // stays open because Xvfb writes its number there; -1 keeps none.
  for (int fd = 3; fd < 256; ++fd) {
    if (fd != keep_fd) close(fd);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
  // the parent.
  _exit(127);
}

bool ParsePpm(const Bytes& bytes, Screenshot* shot) {
  // "P6", width, height, maximum value, one whitespace byte, then the pixels.
  std::size_t at = 0;
  // Skips whitespace and # comments, then reads decimal digits; false when no digit follows. For
  // "P6 1024 768 255" three calls give 1024, 768 and 255.
  auto next_number = [&](int* value) {
    while (at < bytes.size() && (std::isspace(bytes[at]) != 0 || bytes[at] == '#')) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else {
        ++at;
      }
    }
    int number = 0;
    bool any = false;
    while (at < bytes.size() && std::isdigit(bytes[at]) != 0) {
      number = number * 10 + (bytes[at++] - '0');
      any = true;
    }
    *value = number;
    return any;
  };
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return false;
  at = 2;
  int width = 0;
  int height = 0;
  int maximum = 0;
  if (!next_number(&width) || !next_number(&height) || !next_number(&maximum) || maximum != 255) {
    return false;
  }
  // Steps over exactly one byte, because the first pixel may itself have the value of a whitespace
  // character.
  ++at;
  const std::size_t size = static_cast<std::size_t>(width) * height * 3;
  // Checked before shot is touched, so a truncated file leaves it invalid. A 1024 x 768 image
  // needs 2359296 bytes after the header.
  if (bytes.size() < at + size) return false;
  shot->width = width;
  shot->height = height;
  shot->rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  return true;
}

}  // namespace

XSession::XSession(bool window_manager) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return;
  server_ = SpawnWith({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0",
                       "1024x768x24", "-nolisten", "tcp", "-noreset"},
                      "", "", "", pipe_fds[1]);
  // The parent must give up its copy of the write end, or a server that dies early would never
  // show as end of file.
  close(pipe_fds[1]);
  const std::string number = ReadDisplayNumber(pipe_fds[0], kServerStartSeconds);
  close(pipe_fds[0]);
  // display_ stays empty here, which is what makes Ready() false.
  if (number.empty()) {
    StopProcess(server_);
    server_ = -1;
    return;
  }
  display_ = ":" + number;
  if (window_manager) {
    window_manager_ = SpawnWith({"openbox", "--sm-disable"}, display_, "", "", -1);
    // openbox is up once it owns the window manager selection.
    WaitUntil(
        [&] { return Shell("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'") == 0; },
        30.0);
  }
}

XSession::~XSession() {
  // The window manager is a client of the server, so it goes first. A pid still at -1 is skipped.
  StopProcess(window_manager_);
  StopProcess(server_);
}

void XSession::Export() const {
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
}

pid_t XSession::Spawn(const std::vector<std::string>& argv, const std::string& folder,
                      const std::string& log) const {
  return SpawnWith(argv, display_, folder, log, -1);
}

int XSession::Shell(const std::string& command, std::string* output) const {
  const CommandResult result = RunCommand("export DISPLAY=" + display_ +
                                          " NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory; " + command);
  if (output != nullptr) *output = result.out;
  return result.exit_code;
}

std::string XSession::WaitForWindow(const std::string& pattern, double seconds) const {
  std::string found;
  WaitUntil(
      [&] {
        std::string out;
        if (Shell("xdotool search --onlyvisible --name " + ShellQuote(pattern), &out) != 0)
          return false;
        // xdotool prints one id per line; "123\n456\n" gives "123".
        found = out.substr(0, out.find('\n'));
        return !found.empty();
      },
      seconds);
  return found;
}

bool XSession::WindowExists(const std::string& pattern) const {
  return Shell("xdotool search --onlyvisible --name " + ShellQuote(pattern) + " >/dev/null") == 0;
}

Screenshot XSession::Capture() const {
  Screenshot shot;
  char name[] = "/tmp/quorvane-shot-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return shot;
  // Only the reserved name is needed, as import writes the file by path.
  close(fd);
  if (Shell(std::string("import -window root -depth 8 ppm:") + name) == 0)
    ParsePpm(ReadFileBytes(name), &shot);
  std::remove(name);
  return shot;
}

bool WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Tested before the deadline, so done runs at least once even with zero seconds, and once more
    // after the last sleep.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(0.05);
  }
}

int WaitForExit(pid_t process, double seconds) {
  if (process <= 0) return -1;
  int status = 0;
  const bool ended =
      WaitUntil([&] { return waitpid(process, &status, WNOHANG) == process; }, seconds);
  if (!ended) {
    StopProcess(process);
    return -1;
  }
  // A process ended by a signal has no exit status and gives -1, the same as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void StopProcess(pid_t process) {
  if (process <= 0) return;
  // Reaps a child that has already ended, so no signal is sent to it.
  if (waitpid(process, nullptr, WNOHANG) == process) return;
  kill(process, SIGTERM);
  if (!WaitUntil([&] { return waitpid(process, nullptr, WNOHANG) == process; }, 3.0)) {
    // After three seconds of grace, SIGKILL cannot be caught or ignored, so the wait below may
    // block.
    kill(process, SIGKILL);
    waitpid(process, nullptr, 0);
  }
}

// Finding the process ended also reaps it, so its exit status can't be collected afterwards.
bool StillRunning(pid_t process) { return process > 0 && waitpid(process, nullptr, WNOHANG) == 0; }
