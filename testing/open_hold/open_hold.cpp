// Preloaded into a program under test to fix the order of its workers: the
// first open, by a thread other than the main one, of a file whose path ends
// in $QUORVANE_HOLD_OPEN waits until a file whose path ends in
// $QUORVANE_RELEASE_ON_OPEN has been opened (60 s at most). Each step is
// appended as a line to the file $QUORVANE_HOLD_LOG: "held", then "released"
// or "timed out". Every open the C library offers goes through here.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t released_changed = PTHREAD_COND_INITIALIZER;
bool held = false;
bool released = false;

bool EndsWith(const char* text, const char* end) {
  if (text == nullptr || end == nullptr || *end == '\0') return false;
  const std::size_t n = std::strlen(text);
  const std::size_t m = std::strlen(end);
  return n >= m && std::strcmp(text + n - m, end) == 0;
}

void Log(const char* line) {
  const char* path = std::getenv("QUORVANE_HOLD_LOG");
  if (path == nullptr) return;
  // Straight to the kernel, so the log's own open does not come back here.
  const int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd < 0) return;
  const std::size_t length = std::strlen(line);
  const ssize_t written = syscall(SYS_write, fd, line, length);
  (void)written;
  syscall(SYS_close, fd);
}

void Observe(const char* path) {
  const int saved_errno = errno;
  if (EndsWith(path, std::getenv("QUORVANE_RELEASE_ON_OPEN"))) {
    pthread_mutex_lock(&mutex);
    released = true;
    pthread_cond_broadcast(&released_changed);
    pthread_mutex_unlock(&mutex);
  } else if (EndsWith(path, std::getenv("QUORVANE_HOLD_OPEN")) && syscall(SYS_gettid) != getpid()) {
    pthread_mutex_lock(&mutex);
    if (!held) {
      held = true;
      Log("held\n");
      timespec deadline;
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_sec += 60;
      int rc = 0;
      while (!released && rc == 0) {
        rc = pthread_cond_timedwait(&released_changed, &mutex, &deadline);
      }
      Log(released ? "released\n" : "timed out\n");
    }
    pthread_mutex_unlock(&mutex);
  }
  errno = saved_errno;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(args, int))
             : 0;
}

}  // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) {
  Observe(path);
  static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
  return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  Observe(path);
  static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
  return next(path, mode);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  Observe(path);
  static const auto next = Next<int (*)(const char*, int, ...)>("open");
  return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  Observe(path);
  static const auto next = Next<int (*)(const char*, int, ...)>("open64");
  return next(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  Observe(path);
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  return next(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  Observe(path);
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
  return next(dir, path, flags, mode);
}

// The checked forms that _FORTIFY_SOURCE calls.
int __open_2(const char* path, int flags) {
  Observe(path);
  static const auto next = Next<int (*)(const char*, int)>("__open_2");
  return next(path, flags);
}

int __open64_2(const char* path, int flags) {
  Observe(path);
  static const auto next = Next<int (*)(const char*, int)>("__open64_2");
  return next(path, flags);
}

int __openat_2(int dir, const char* path, int flags) {
  Observe(path);
  static const auto next = Next<int (*)(int, const char*, int)>("__openat_2");
  return next(dir, path, flags);
}

int __openat64_2(int dir, const char* path, int flags) {
  Observe(path);
  static const auto next = Next<int (*)(int, const char*, int)>("__openat64_2");
  return next(dir, path, flags);
}

}  // extern "C"
