// Helpers shared by the tests: temporary folders, whole-file reads and writes,
// and streams made from bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/source_reader.h"
#include "formats/stream.h"

using Bytes = std::vector<std::uint8_t>;

// A new folder under the system's temporary folder, removed with everything in
// it when the object goes, also when a test fails.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);

// Makes about half the rows of a picture of row_bytes a row copies of the
// row above, as sprite rows often are.
void RepeatSomeRows(Bytes& pixels, std::size_t row_bytes, std::mt19937& rng);

// A temporary stream holding bytes, positioned at its start.
UniqueFile StreamFromBytes(const Bytes& bytes);

// How a test's reader reaches its bytes: read whole from a temporary file, or
// through a window of a few bytes refilled from it, so that every read and
// refill boundary of the window path is crossed.
// kDeferred: a reader that reads the file whole only when asked, through a
// window of kTestDeferredWindowBytes until then.
enum class ReaderPath { kWhole, kWindow, kDeferred };
constexpr std::size_t kTestWindowBytes = 7;
constexpr std::size_t kTestDeferredWindowBytes = 100;

// A reader over a temporary file holding bytes, the file owned by the reader.
SourceReader ReaderFromBytes(const Bytes& bytes, ReaderPath path = ReaderPath::kWhole);

// The source file converted as a run converts a source above the whole-file
// limit: read through a window of a few bytes, then written to a temporary
// folder. The result, and the output's bytes when converted.
struct ConvertedFile {
  int result = -1;
  Bytes output;
};
ConvertedFile ConvertThroughWindow(const std::string& source, const Palette& palette,
                                   bool crop = false);

// "Whole", "Window" or "Deferred", for test names.
const char* ReaderPathName(ReaderPath path);

// Everything written to a stream, from its start.
Bytes StreamContents(std::FILE* stream);

// Runs a shell command; returns its exit status and what it printed.
struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
CommandResult RunCommand(const std::string& command);

// Quotes text for the POSIX shell.
std::string ShellQuote(const std::string& text);
