#include "convert/output_file.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "convert/path.h"
#include "formats/image.h"

namespace {

// Random characters of a temporary's name beyond the prefix, when the path has
// room for them; fewer when the target's folder is near the length limit.
constexpr std::size_t kRandomCharacters = 12;
constexpr char kNameCharacters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kCreateAttempts = 100;
#if !defined(_WIN32)
constexpr std::size_t kSystemPathBytes = PATH_MAX - 1;
#endif

// Temporaries being written, so a stopped run can remove them. A creation or
// a rename runs outside the lock, so workers do not queue on each other's
// system calls; busy counts them, and a removal waits for them to end first,
// so none creates a file after the removal or is cut off half done.
struct InFlight {
  std::mutex mutex;
  std::condition_variable idle;
  std::set<std::string> paths;
  int busy = 0;
  bool stopped = false;
};

InFlight& Temporaries() {
  static InFlight in_flight;
  return in_flight;
}

// Marks a system call on a temporary as running until destroyed.
class BusyScope {
 public:
  explicit BusyScope(InFlight& in_flight) : in_flight_(in_flight) { ++in_flight_.busy; }
  ~BusyScope() {
    std::lock_guard<std::mutex> lock(in_flight_.mutex);
    if (--in_flight_.busy == 0) in_flight_.idle.notify_all();
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  InFlight& in_flight_;
};

// One generator per thread, seeded once: names need only be unlikely to
// collide, and a collision is retried.
std::mt19937& NameGenerator() {
  thread_local std::mt19937 generator(std::random_device{}());
  return generator;
}

}  // namespace

std::FILE* CreateTemporaryOutput(const char* target, std::string* temp_path, int* system_error) {
  int ignored = 0;
  if (system_error == nullptr) system_error = &ignored;
  *system_error = 0;
  const char* separator = FindLastSeparator(target);
  const std::size_t folder_bytes =
      *separator == kPathSeparator ? static_cast<std::size_t>(separator - target) + 1 : 0;
  const std::size_t prefix_bytes = sizeof(kTemporaryPrefix) - 1;
  // The target's own name is at least as long as the room left, so the
  // temporary fits wherever the target does.
  std::size_t room =
      kMaxPathBytes > folder_bytes + prefix_bytes ? kMaxPathBytes - folder_bytes - prefix_bytes : 0;
#if !defined(_WIN32)
  // Beyond 259 bytes the system's own limit holds: a folder that long still
  // takes a temporary when the system takes its path.
  if (room == 0 && kSystemPathBytes > folder_bytes + prefix_bytes) {
    room = kSystemPathBytes - folder_bytes - prefix_bytes;
  }
#endif
  if (room > kRandomCharacters) room = kRandomCharacters;
  if (room == 0) {
    *system_error = ENAMETOOLONG;
    return nullptr;
  }
  const std::string folder(target, folder_bytes);
  std::mt19937& generator = NameGenerator();
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kNameCharacters) - 2);
  InFlight& in_flight = Temporaries();
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string name = folder + kTemporaryPrefix;
    for (std::size_t i = 0; i < room; ++i) name += kNameCharacters[pick(generator)];
    std::unique_lock<std::mutex> lock(in_flight.mutex);
    if (in_flight.stopped) {
      *system_error = EINTR;
      return nullptr;
    }
    // Listed before it exists, so a removal that comes while it is being
    // created finds it once it does.
    in_flight.paths.insert(name);
    bool exists = false;
    std::FILE* stream = nullptr;
    {
      BusyScope busy(in_flight);
      lock.unlock();
      stream = CreateExclusiveFile(name.c_str(), target, &exists, system_error);
    }
    lock.lock();
    if (stream == nullptr) {
      in_flight.paths.erase(name);
      if (exists) continue;
      return nullptr;
    }
    if (in_flight.stopped) {
      // The removal has run and took the file with it: this one is no more.
      std::fclose(stream);
      *system_error = EINTR;
      return nullptr;
    }
    *temp_path = std::move(name);
    return stream;
  }
  *system_error = EEXIST;
  return nullptr;
}

int CommitTemporaryOutput(const std::string& temp_path, const char* target, int* system_error) {
  int ignored = 0;
  if (system_error == nullptr) system_error = &ignored;
  InFlight& in_flight = Temporaries();
  std::unique_lock<std::mutex> lock(in_flight.mutex);
  if (in_flight.stopped || in_flight.paths.count(temp_path) == 0) {
    *system_error = EINTR;
    return kFail;
  }
  {
    BusyScope busy(in_flight);
    lock.unlock();
    *system_error = ReplaceFileByRename(temp_path.c_str(), target);
  }
  lock.lock();
  // Listed until renamed, so a removal during the rename waits for it; a
  // failed rename leaves the temporary to the caller's discard.
  if (*system_error == 0) in_flight.paths.erase(temp_path);
  return *system_error == 0 ? kPass : kFail;
}

void DiscardTemporaryOutput(const std::string& temp_path) {
  InFlight& in_flight = Temporaries();
  {
    std::lock_guard<std::mutex> lock(in_flight.mutex);
    in_flight.paths.erase(temp_path);
  }
  RemoveFileQuietly(temp_path.c_str());
}

bool IsTemporaryOutputName(const char* name) {
  return std::strncmp(name, kTemporaryPrefix, sizeof(kTemporaryPrefix) - 1) == 0;
}

void RemoveTemporaryOutputs() {
  InFlight& in_flight = Temporaries();
  std::unique_lock<std::mutex> lock(in_flight.mutex);
  in_flight.stopped = true;
  in_flight.idle.wait(lock, [&] { return in_flight.busy == 0; });
  for (const std::string& path : in_flight.paths) RemoveFileQuietly(path.c_str());
  in_flight.paths.clear();
}
