#include "convert/output_file.h"

#include <cerrno>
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

// Temporaries being written, so a stopped run can remove them. Creation and
// commit hold the lock, so a removal never races a rename.
struct InFlight {
  std::mutex mutex;
  std::set<std::string> paths;
  bool stopped = false;
};

InFlight& Temporaries() {
  static InFlight in_flight;
  return in_flight;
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
  if (room > kRandomCharacters) room = kRandomCharacters;
  if (room == 0) {
    *system_error = ENAMETOOLONG;
    return nullptr;
  }
  const std::string folder(target, folder_bytes);
  std::random_device entropy;
  std::mt19937 generator(entropy());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kNameCharacters) - 2);
  InFlight& in_flight = Temporaries();
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string name = folder + kTemporaryPrefix;
    for (std::size_t i = 0; i < room; ++i) name += kNameCharacters[pick(generator)];
    std::lock_guard<std::mutex> lock(in_flight.mutex);
    if (in_flight.stopped) {
      *system_error = EINTR;
      return nullptr;
    }
    bool exists = false;
    std::FILE* stream = CreateExclusiveFile(name.c_str(), target, &exists, system_error);
    if (stream == nullptr) {
      if (exists) continue;
      return nullptr;
    }
    in_flight.paths.insert(name);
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
  std::lock_guard<std::mutex> lock(in_flight.mutex);
  if (in_flight.stopped || in_flight.paths.erase(temp_path) == 0) {
    *system_error = EINTR;
    return kFail;
  }
  *system_error = ReplaceFileByRename(temp_path.c_str(), target);
  return *system_error == 0 ? kPass : kFail;
}

void DiscardTemporaryOutput(const std::string& temp_path) {
  InFlight& in_flight = Temporaries();
  std::lock_guard<std::mutex> lock(in_flight.mutex);
  in_flight.paths.erase(temp_path);
  RemoveFileQuietly(temp_path.c_str());
}

bool IsTemporaryOutputName(const char* name) {
  return std::strncmp(name, kTemporaryPrefix, sizeof(kTemporaryPrefix) - 1) == 0;
}

void RemoveTemporaryOutputs() {
  InFlight& in_flight = Temporaries();
  std::lock_guard<std::mutex> lock(in_flight.mutex);
  in_flight.stopped = true;
  for (const std::string& path : in_flight.paths) RemoveFileQuietly(path.c_str());
  in_flight.paths.clear();
}
