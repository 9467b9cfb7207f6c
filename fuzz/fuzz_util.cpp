#include "fuzz/fuzz_util.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::FILE* Rewritten(std::FILE** slot, const std::uint8_t* data, std::size_t size) {
  if (*slot == nullptr) {
    *slot = std::tmpfile();
    if (*slot == nullptr) FuzzFail(__FILE__, __LINE__, "tmpfile");
  }
  std::FILE* f = *slot;
  std::fflush(f);
  if (ftruncate(fileno(f), 0) != 0) FuzzFail(__FILE__, __LINE__, "ftruncate");
  std::rewind(f);
  if (size > 0 && std::fwrite(data, 1, size, f) != size) FuzzFail(__FILE__, __LINE__, "fwrite");
  std::fflush(f);
  std::rewind(f);
  std::clearerr(f);
  return f;
}

std::string temp_dir;

void RemoveTempDir() {
  std::error_code ec;
  if (!temp_dir.empty()) std::filesystem::remove_all(temp_dir, ec);
}

}  // namespace

std::FILE* InputStream(const std::uint8_t* data, std::size_t size) {
  static std::FILE* input = nullptr;
  return Rewritten(&input, data, size);
}

std::FILE* ScratchStream() {
  static std::FILE* scratch = nullptr;
  return Rewritten(&scratch, nullptr, 0);
}

const char* ProcessTempDir() {
  if (temp_dir.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvane-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) FuzzFail(__FILE__, __LINE__, "mkdtemp");
    temp_dir = pattern;
    std::atexit(RemoveTempDir);
  }
  return temp_dir.c_str();
}

void FuzzFail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}
