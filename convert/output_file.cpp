#include "convert/output_file.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <utility>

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

// The characters a temporary's name takes beyond the folder and the prefix:
// as many as the path has room for, at most kRandomCharacters. 0 when none fit.
std::size_t TemporaryNameRoom(std::size_t folder_bytes) {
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
  return room > kRandomCharacters ? kRandomCharacters : room;
}

std::size_t FolderBytes(const char* target) {
  const char* separator = FindLastSeparator(target);
  return *separator == kPathSeparator ? static_cast<std::size_t>(separator - target) + 1 : 0;
}

// Makes a new file of a temporary's name in the folder of target, through
// make(name, &exists, system_error), retried under a new name while the name
// is taken. The name is listed while the file exists, so a stopped run
// removes it. Empty when none can be made, with the reason in *system_error.
template <typename Make>
std::string MakeTemporaryName(const char* target, int* system_error, const Make& make) {
  const std::size_t folder_bytes = FolderBytes(target);
  const std::size_t room = TemporaryNameRoom(folder_bytes);
  if (room == 0) {
    *system_error = ENAMETOOLONG;
    return {};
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
      return {};
    }
    // Listed before it exists, so a removal that comes while it is being
    // made finds it once it does.
    in_flight.paths.insert(name);
    bool exists = false;
    bool made = false;
    {
      BusyScope busy(in_flight);
      lock.unlock();
      made = make(name, &exists, system_error);
    }
    lock.lock();
    if (!made) {
      in_flight.paths.erase(name);
      if (exists) continue;
      return {};
    }
    if (in_flight.stopped) {
      // The removal has run and took the file with it: this one is no more.
      *system_error = EINTR;
      return {};
    }
    return name;
  }
  *system_error = EEXIST;
  return {};
}

// Renames a listed temporary over target, unless the run is being stopped;
// 0 or the system's reason.
int RenameListedTemporary(const std::string& temp_path, const char* target) {
  InFlight& in_flight = Temporaries();
  std::unique_lock<std::mutex> lock(in_flight.mutex);
  if (in_flight.stopped || in_flight.paths.count(temp_path) == 0) return EINTR;
  int error = 0;
  {
    BusyScope busy(in_flight);
    lock.unlock();
    error = ReplaceFileByRename(temp_path.c_str(), target);
  }
  lock.lock();
  // Listed until renamed, so a removal during the rename waits for it; a
  // failed rename leaves the temporary to the caller's discard.
  if (error == 0) in_flight.paths.erase(temp_path);
  return error;
}

void Unlist(const std::string& temp_path) {
  InFlight& in_flight = Temporaries();
  std::lock_guard<std::mutex> lock(in_flight.mutex);
  in_flight.paths.erase(temp_path);
}

}  // namespace

int CreateTemporaryOutput(const char* target, TemporaryOutput* temp, int* system_error,
                          bool new_name) {
  int ignored = 0;
  if (system_error == nullptr) system_error = &ignored;
  *system_error = 0;
  temp->stream = nullptr;
  temp->path.clear();
  InFlight& in_flight = Temporaries();
  {
    std::lock_guard<std::mutex> lock(in_flight.mutex);
    if (in_flight.stopped) {
      *system_error = EINTR;
      return kFail;
    }
  }
  // A replaced output keeps who may read it, through a named temporary. A
  // new one is an unnamed file, which needs no listing: nothing is left of it
  // when the run stops or is killed before it is named.
  const int permissions = new_name ? -1 : RegularFilePermissions(target);
  if (permissions < 0) {
    temp->stream = CreateUnnamedFile(std::string(target, FolderBytes(target)));
    if (temp->stream != nullptr) return kPass;
  }
  std::FILE* stream = nullptr;
  std::string name = MakeTemporaryName(
      target, system_error, [&](const std::string& path, bool* exists, int* error) {
        stream = CreateExclusiveFile(path.c_str(), permissions, exists, error);
        return stream != nullptr;
      });
  if (name.empty()) {
    if (stream != nullptr) std::fclose(stream);
    return kFail;
  }
  temp->stream = stream;
  temp->path = std::move(name);
  return kPass;
}

int CommitTemporaryOutput(TemporaryOutput* temp, const char* target, int* system_error) {
  int ignored = 0;
  if (system_error == nullptr) system_error = &ignored;
  *system_error = 0;
  if (!temp->path.empty()) {
    std::FILE* stream = std::exchange(temp->stream, nullptr);
    if (std::fclose(stream) != 0) {
      *system_error = errno != 0 ? errno : EIO;
      return kFail;
    }
    *system_error = RenameListedTemporary(temp->path, target);
    return *system_error == 0 ? kPass : kFail;
  }
  InFlight& in_flight = Temporaries();
  std::unique_lock<std::mutex> lock(in_flight.mutex);
  if (in_flight.stopped) {
    *system_error = EINTR;
    return kFail;
  }
  {
    BusyScope busy(in_flight);
    lock.unlock();
    *system_error = LinkUnnamedFile(temp->stream, target);
  }
  if (*system_error == EEXIST) {
    // Something is at the target (a link, or a file made meanwhile): the file
    // gets a temporary's name and is renamed over it, as a named one is.
    temp->path = MakeTemporaryName(target, system_error,
                                   [&](const std::string& path, bool* exists, int* error) {
                                     *error = LinkUnnamedFile(temp->stream, path.c_str());
                                     *exists = *error == EEXIST;
                                     return *error == 0;
                                   });
    if (temp->path.empty()) return kFail;
    *system_error = RenameListedTemporary(temp->path, target);
    if (*system_error != 0) return kFail;
    temp->path.clear();
  }
  if (*system_error != 0) return kFail;
  // The stream was flushed before and has its name now: what close could
  // still report comes after the file is whole.
  std::fclose(std::exchange(temp->stream, nullptr));
  return kPass;
}

void DiscardTemporaryOutput(TemporaryOutput* temp) {
  if (temp->stream != nullptr) std::fclose(std::exchange(temp->stream, nullptr));
  if (temp->path.empty()) return;
  Unlist(temp->path);
  RemoveFileQuietly(temp->path.c_str());
  temp->path.clear();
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
