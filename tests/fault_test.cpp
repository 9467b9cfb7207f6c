// Failures on the output side, through quorvane-convert: a read-only folder, a
// full disk, a source converted over itself, a folder removed while the run
// goes on. A folder that cannot be written in is refused before the run (exit
// 2); a failure during the run is reported and the run exits 1. No temporary
// file stays, and what was there before (an earlier output, the source)
// survives whole.
//
// The folders are small tmpfs mounts, which needs root; as root, permission
// bits alone would not stop a write. Without root the tests that need a mount
// skip, and the read-only case falls back to permission bits.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "convert/job.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace fs = std::filesystem;

namespace {

// A tmpfs mounted on a folder for the life of the object.
class TmpfsMount {
 public:
  TmpfsMount(const fs::path& where, const char* options) : where_(where) {
    fs::create_directories(where);
    if (geteuid() != 0) {
      error_ = "not running as root";
    } else if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
      error_ = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  // Makes the mounted filesystem read-only; false when that fails.
  bool RemountReadOnly() {
    return mounted_ && ::mount(nullptr, where_.c_str(), nullptr,
                               MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string error_;
};

std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// An ACT file whose loaded palette is the grey ramp: index i is (i, i, i).
void WriteGreyAct(const std::string& path) {
  Bytes act;
  for (int k = 0; k < 256; ++k) act.insert(act.end(), 3, static_cast<std::uint8_t>(255 - k));
  WriteFileBytes(path, act);
}

// 512 x 512 grey pixels alternating 1, 2: a few KiB as PNG, but no runs for
// the PCX encoder, so the output is over 256 KiB.
Bytes BigOutputPng() {
  PngLayout layout;
  layout.width = 512;
  layout.height = 512;
  layout.color_type = 2;
  for (int i = 0; i < 512 * 512; ++i) layout.samples.insert(layout.samples.end(), 3, 1 + (i & 1));
  return MakePng(layout);
}

Bytes SmallPcx() {
  Palette grey{};
  for (int i = 0; i < 256; ++i) grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = i;
  return MakePcx8(4, 4, Bytes(16, 9), grey);
}

// One job, so the sources are converted in list order: a full disk's space
// is given back by one failed output before the next is written.
CommandResult Convert(const std::string& act, const fs::path& out,
                      const std::vector<std::string>& sources) {
  std::string command = std::string(QUORVANE_CONVERT_PATH) + " -j 1 -p " + ShellQuote(act) +
                        " -o " + ShellQuote(out.string());
  for (const std::string& s : sources) command += " " + ShellQuote(s);
  return RunCommand(command);
}

std::string Skipped(const std::string& source, int reason) {
  return "skipped " + source + ": " + DescribeConvertResult(reason);
}

const Bytes kEarlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};

class FaultTest : public testing::Test {
 protected:
  void SetUp() override {
    act_ = dir_.File("grey.act");
    WriteGreyAct(act_);
    fs::create_directory(dir_.path() / "src");
  }
  std::string Source(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_.path() / "src" / name).string();
    WriteFileBytes(path, bytes);
    return path;
  }

  ScopedTempDir dir_;
  std::string act_;
};

TEST_F(FaultTest, ReadOnlyFolderIsRefusedBeforeTheRunAndKeepsTheEarlierFile) {
  const fs::path out = dir_.path() / "ro";
  const std::string pcx = Source("pic.pcx", SmallPcx());
  const std::string png = Source("big.png", BigOutputPng());
  TmpfsMount mount(out, "size=1m");
  WriteFileBytes((out / "pic.pcx").string(), kEarlier);
  if (mount.mounted()) {
    ASSERT_TRUE(mount.RemountReadOnly()) << std::strerror(errno);
  } else {
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(out.c_str(), W_OK) == 0) {
      GTEST_SKIP() << "cannot make a read-only folder: " << mount.error()
                   << ", and permission bits do not stop this user";
    }
  }

  const std::string refused = "quorvane-convert: cannot use output folder " + out.string() + ": " +
                              std::strerror(mount.mounted() ? EROFS : EACCES) + "\n";
  for (const bool dry : {false, true}) {
    const CommandResult r = Convert(
        act_, out,
        dry ? std::vector<std::string>{"--dry-run", pcx, png} : std::vector<std::string>{pcx, png});
    EXPECT_EQ(r.exit_code, 2) << dry;
    EXPECT_EQ(r.out, "") << dry;
    EXPECT_EQ(r.err, refused) << dry;
  }
  EXPECT_EQ(Listing(out), std::set<std::string>{"pic.pcx"});
  EXPECT_EQ(ReadFileBytes((out / "pic.pcx").string()), kEarlier);
}

TEST_F(FaultTest, FullDiskFailsTheBigOutputAndFreesItsSpace) {
  const fs::path out = dir_.path() / "full";
  TmpfsMount mount(out, "size=64k");
  if (!mount.mounted()) GTEST_SKIP() << "needs a small tmpfs: " << mount.error();
  WriteFileBytes((out / "big.pcx").string(), kEarlier);
  const std::string big = Source("big.png", BigOutputPng());
  const std::string small = Source("small.pcx", SmallPcx());

  const CommandResult r = Convert(act_, out, {big, small});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(Skipped(big, kWriteFailed)), std::string::npos) << r.err;
  // The small one still fits, so the failed output gave its space back.
  EXPECT_EQ(r.out, "converted " + small + " -> " + (out / "small.pcx").string() + " (4x4)\n");
  EXPECT_EQ(Listing(out), (std::set<std::string>{"big.pcx", "small.pcx"}));
  EXPECT_EQ(ReadFileBytes((out / "big.pcx").string()), kEarlier);
}

// The source is its own target (a PNG named .pcx, converted into its folder):
// when the write fails, the source must be untouched.
TEST_F(FaultTest, SourceConvertedOverItselfSurvivesAFailedWrite) {
  const Bytes png = BigOutputPng();
  for (const bool full_disk : {true, false}) {
    SCOPED_TRACE(full_disk ? "disk full" : "read-only");
    const fs::path own = dir_.path() / (full_disk ? "own-full" : "own-ro");
    TmpfsMount mount(own, "size=64k");
    if (!mount.mounted()) GTEST_SKIP() << "needs a small tmpfs: " << mount.error();
    const std::string source = (own / "pic.pcx").string();
    WriteFileBytes(source, png);
    if (!full_disk) {
      ASSERT_TRUE(mount.RemountReadOnly()) << std::strerror(errno);
    }

    const CommandResult r = Convert(act_, own, {source});
    EXPECT_EQ(r.exit_code, full_disk ? 1 : 2);
    EXPECT_EQ(r.out, "");
    const std::string says =
        full_disk ? Skipped(source, kWriteFailed)
                  : "cannot use output folder " + own.string() + ": " + std::strerror(EROFS);
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(source), png);
    EXPECT_EQ(Listing(own), std::set<std::string>{"pic.pcx"});
  }
}

// The output folder is removed while the run is under way: the sources before
// it convert, the ones after it are reported, and nothing else appears.
TEST_F(FaultTest, FolderRemovedMidRunReportsTheRest) {
  const fs::path out = dir_.path() / "out";
  // One picture in many files; each file is a source of its own.
  PngLayout layout;
  layout.width = 160;
  layout.height = 160;
  layout.color_type = 2;
  for (int i = 0; i < 160 * 160; ++i) {
    layout.samples.insert(layout.samples.end(), 3, static_cast<std::uint8_t>((i * 7919) % 251));
  }
  const std::string real = Source("real.png", MakePng(layout));
  std::vector<std::string> sources;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "s%03d.png", i);
    const fs::path copy = dir_.path() / "src" / name;
    fs::copy_file(real, copy);
    sources.push_back(copy.string());
  }

  const std::string out_log = dir_.File("stdout");
  const std::string err_log = dir_.File("stderr");
  std::vector<std::string> args{QUORVANE_CONVERT_PATH, "-j", "1", "-p", act_, "-o", out.string()};
  args.insert(args.end(), sources.begin(), sources.end());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!std::freopen(out_log.c_str(), "w", stdout) ||
        !std::freopen(err_log.c_str(), "w", stderr)) {
      _exit(127);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }

  // Wait for the first finished output, then take the folder away.
  bool running = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(out / "s000.pcx")) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  int status = 0;
  running = waitpid(child, &status, WNOHANG) == 0;
  while (running) {
    std::error_code ec;
    fs::remove_all(out, ec);
    if (!fs::exists(out)) break;
  }
  if (running) {
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  if (!running) GTEST_SKIP() << "the run ended before its folder could be removed";

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const Bytes out_bytes = ReadFileBytes(out_log);
  const Bytes err_bytes = ReadFileBytes(err_log);
  const std::string printed(out_bytes.begin(), out_bytes.end());
  const std::string errors(err_bytes.begin(), err_bytes.end());
  int converted = 0;
  int skipped = 0;
  for (const std::string& s : sources) {
    const bool ok = printed.find("converted " + s + " ->") != std::string::npos;
    const bool failed = errors.find(Skipped(s, kWriteFailed)) != std::string::npos;
    EXPECT_NE(ok, failed) << s << " must be reported once, converted or skipped";
    converted += ok;
    skipped += failed;
  }
  EXPECT_GE(converted, 1);
  EXPECT_GE(skipped, 1);
  // Nothing recreated the folder, and no temporary file was left beside it.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"grey.act", "src", "stdout", "stderr"}));
}

}  // namespace
