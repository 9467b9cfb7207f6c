// Output files on Windows: exclusive creation through the C runtime, replacement
// through MoveFileEx.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "convert/job.h"
#include "convert/output_file.h"
#include "formats/image.h"

namespace {

// The folder part of target with its trailing backslash, or "" for a bare name
// (the current folder). The search is the code-page aware one.
std::string FolderPrefixOf(const char* target) {
  const char* separator = FindLastSeparator(target);
  if (*separator != kPathSeparator) return {};
  return std::string(target, static_cast<std::size_t>(separator - target) + 1);
}

std::atomic<unsigned> temp_counter{0};

}  // namespace

std::FILE* CreateTemporaryOutput(const char* target, std::string* temp_path) {
  const std::string folder = FolderPrefixOf(target);
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = folder + ".quorvane-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(temp_counter.fetch_add(1)) + "-" +
                             std::to_string(entropy() % 1000000u) + ".tmp";
    // _O_EXCL: a file of that name already there is never reused.
    const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
      _close(fd);
      DeleteFileA(name.c_str());
      return nullptr;
    }
    *temp_path = name;
    return stream;
  }
  return nullptr;
}

int CommitTemporaryOutput(const std::string& temp_path, const char* target) {
  // Unlike rename, MoveFileEx replaces an existing target.
  return MoveFileExA(temp_path.c_str(), target, MOVEFILE_REPLACE_EXISTING) != 0 ? kPass : kFail;
}

void DiscardTemporaryOutput(const std::string& temp_path) { DeleteFileA(temp_path.c_str()); }
