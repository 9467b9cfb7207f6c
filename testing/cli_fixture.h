// Shared set-up of the tests that run quorvane-convert: a folder holding the
// palette file, the run itself, and the palettes and pictures they compare.
#ifndef QUORVANE_TESTING_CLI_FIXTURE_H_
#define QUORVANE_TESTING_CLI_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/image.h"
#include "testing/cli_helpers.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

// The converter run with arguments after prefix (a shell prefix such as an
// environment setting or "cd folder && "), output and exit code as they are.
inline CommandResult RunConverter(const std::string& arguments, const std::string& prefix = "") {
  return RunCommand(prefix + std::string(QUORVANE_CONVERT_PATH) + " " + arguments);
}

// A test folder with palette.act (DistinctPalette) and an output folder name.
class CliFixture : public testing::Test {
 protected:
  void SetUp() override {
    palette_ = Write("palette.act", Bytes(file_palette_.begin(), file_palette_.end()));
    out_ = dir_.File("out");
  }

  // Writes bytes to name in the test folder, making its folders; returns the path.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_.File(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFileBytes(path, bytes);
    return path;
  }

  // A run in cwd when given, its summary line left out (its own tests are with
  // the colour report's).
  static CommandResult Convert(const std::string& arguments, const std::string& cwd = "") {
    CommandResult r = RunConverter(arguments, InFolder(cwd));
    r.err = WithoutSummary(r.err);
    return r;
  }

  // The palette and output folder options followed by rest.
  std::string Args(const std::string& rest, const std::string& out = "") const {
    return "-p " + ShellQuote(palette_) + " -o " + ShellQuote(out.empty() ? out_ : out) + " " +
           rest;
  }

  ScopedTempDir dir_;
  const Palette file_palette_ = DistinctPalette();
  const Palette working_ = Reversed(file_palette_);
  std::string palette_;
  std::string out_;
};

#endif  // QUORVANE_TESTING_CLI_FIXTURE_H_
