#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "convert/output_file.h"
#include "formats/image.h"

namespace {

std::string FolderOf(const char* target) {
  const std::string path(target);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::atomic<unsigned> temp_counter{0};

}  // namespace

std::FILE* CreateTemporaryOutput(const char* target, std::string* temp_path) {
  const std::string folder = FolderOf(target);
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = folder + "/.quorvane-" + std::to_string(getpid()) + "-" +
                             std::to_string(temp_counter.fetch_add(1)) + "-" +
                             std::to_string(entropy() % 1000000u) + ".tmp";
    // 0666 under the umask, like a file fopen would create.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
      close(fd);
      unlink(name.c_str());
      return nullptr;
    }
    *temp_path = name;
    return stream;
  }
  return nullptr;
}

int CommitTemporaryOutput(const std::string& temp_path, const char* target) {
  return std::rename(temp_path.c_str(), target) == 0 ? kPass : kFail;
}

void DiscardTemporaryOutput(const std::string& temp_path) { unlink(temp_path.c_str()); }
