// quorvane-convert used carelessly or with hostile input: shared output names
// that are also sources, files that are not what they seem, closed standard
// streams, names through symbolic links, stop signals, unreadable folders,
// memory limits, replaced outputs and names that would break the lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "convert/job.h"
#include "convert/output_file.h"
#include "testing/cli_fixture.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr auto kPatience = std::chrono::seconds(60);

// A picture of palette colours, different for each seed.
Bytes Picture(int seed, int width = 6, int height = 4) {
  return PalettePicture(seed, width, height);
}

// An RGB PNG of side x side whose data compresses only moderately, so the file
// stays small while decoding takes real memory and time.
Bytes NoisyPng(int side, int seed) {
  PngLayout layout;
  layout.width = side;
  layout.height = side;
  layout.color_type = 2;
  layout.samples.resize(static_cast<std::size_t>(side) * side * 3);
  std::uint32_t state = 2166136261u + static_cast<std::uint32_t>(seed);
  for (std::size_t i = 0; i < layout.samples.size(); ++i) {
    if (i % 61 == 0) state = state * 1664525u + 1013904223u;
    layout.samples[i] = static_cast<std::uint8_t>(state >> 24);
  }
  return MakePng(layout);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::set<std::string> Temporaries(const fs::path& folder) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (IsTemporaryOutputName(name.c_str())) found.insert(name);
  }
  return found;
}

// A program started with its standard streams on files, or standard output on
// a pipe whose reading end is already closed.
class Child {
 public:
  Child(std::vector<std::string> args, const std::string& out, const std::string& err,
        bool out_to_closed_pipe = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipe_ends[2] = {-1, -1};
    if (out_to_closed_pipe) {
      // No reader from the start: the read end is gone before the child
      // exists, so its first write to the pipe fails, however quick it is.
      EXPECT_EQ(pipe(pipe_ends), 0);
      close(pipe_ends[0]);
      posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
      posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts with SIGPIPE's default action, whatever the test has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (out_to_closed_pipe) close(pipe_ends[1]);
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  void Signal(int signal) const { kill(pid_, signal); }
  // Stops the process (SIGSTOP) and waits until it is; false when it ended.
  bool Pause() {
    if (reaped_) return false;
    kill(pid_, SIGSTOP);
    if (waitpid(pid_, &status_, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(status_)) return true;
    reaped_ = true;
    return false;
  }
  void Resume() const { kill(pid_, SIGCONT); }
  pid_t pid() const { return pid_; }
  bool Running() {
    if (reaped_) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
  }
  // The exit code, or -1 when it did not exit.
  int Wait() {
    if (!reaped_) {
      waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

class CliMisuseTest : public CliFixture {
 protected:
  // A run in cwd when given, its summary line kept.
  static CommandResult Convert(const std::string& arguments, const std::string& cwd = "") {
    return RunConverter(arguments, InFolder(cwd));
  }

  // What the engine writes for these bytes as a source.
  Bytes Reference(const Bytes& source, const std::string& name = "ref.pcx") {
    ScopedTempDir scratch;
    const std::string path = scratch.File(name);
    WriteFileBytes(path, source);
    ScopedTempDir out;
    ConvertOutcome outcome;
    EXPECT_EQ(ConvertSource(path.c_str(), out.path().string().c_str(), 0, working_, &outcome),
              kConverted);
    return ReadFileBytes(outcome.output_path);
  }

  // Whether a file is a whole PCX picture: it converts again.
  bool IsWholePcx(const std::string& path) {
    ScopedTempDir out;
    ConvertOutcome outcome;
    return ConvertSource(path.c_str(), out.path().string().c_str(), 0, working_, &outcome) ==
           kConverted;
  }
};

// Sources that share an output name where the output is also a source: the
// later source's picture ends up in the file, and no source is lost.
struct SharedOutputCase {
  const char* name;
  std::vector<std::string> files;  // created in s/, in this order
  std::vector<std::string> args;   // relative to the test folder
  const char* jobs;
  std::size_t winner;  // index into files whose picture the output holds
};

class SharedOutputTest : public CliMisuseTest,
                         public testing::WithParamInterface<SharedOutputCase> {};

TEST_P(SharedOutputTest, TheLaterSourceWinsAndEverySourceIsReadFirst) {
  const SharedOutputCase& c = GetParam();
  std::vector<Bytes> contents;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const bool pcx = c.files[i].ends_with(".pcx") || c.files[i].ends_with(".PCX");
    contents.push_back(pcx ? MakePcx24(3, 2, Bytes(18, static_cast<std::uint8_t>(40 + i)))
                           : Picture(static_cast<int>(7 * i + 1)));
    Write("s/" + c.files[i], contents.back());
  }
  const Bytes expected = Reference(contents[c.winner]);
  std::string args;
  for (const std::string& a : c.args) args += " " + a;
  const CommandResult r =
      Convert("-j " + std::string(c.jobs) + " -p palette.act -o s" + args, dir_.path().string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const std::string& file : c.files) {
    EXPECT_NE(r.out.find("converted s/" + file + " -> "), std::string::npos) << r.out;
  }
  EXPECT_NE(r.err.find("replaces the output written from"), std::string::npos) << r.err;
  std::string output = c.files[c.winner];
  output = output.substr(0, output.rfind('.')) + ".pcx";
  EXPECT_EQ(ReadFileBytes(dir_.File("s/" + output)), expected);
}

const SharedOutputCase kSharedOutputCases[] = {
    {"FolderBmpBeforeItsPcx", {"a.bmp", "a.pcx"}, {"s"}, "1", 1},
    {"FolderBmpBeforeItsPcxFourJobs", {"a.bmp", "a.pcx"}, {"s"}, "4", 1},
    {"PcxBeforeBmp", {"a.pcx", "a.bmp"}, {"s/a.pcx", "s/a.bmp"}, "1", 1},
    {"UpperCaseBeforeLowerCase", {"x.PCX", "x.pcx"}, {"s"}, "1", 1},
    {"LowerCaseBeforeUpperCase", {"x.pcx", "x.PCX"}, {"s/x.pcx", "s/x.PCX"}, "4", 1},
};

INSTANTIATE_TEST_SUITE_P(Groups, SharedOutputTest, testing::ValuesIn(kSharedOutputCases),
                         [](const testing::TestParamInfo<SharedOutputCase>& info) {
                           return info.param.name;
                         });

// A later source that is the very file an earlier source's output replaces,
// whatever name reaches it, is read before that output is written. The test
// folder holds a BMP and a PCX picture, the folder link t -> s, the link
// sym.pcx and the hard link hard.pcx to the PCX.
struct EarlyReadCase {
  const char* name;
  const char* bmp;           // the earlier source
  const char* pcx;           // the later one, where it is made
  const char* args;          // "{dir}" stands for the test folder
  const char* first_output;  // what the BMP writes
  const char* later_output;  // what the PCX given as the later source writes
};

void PrintTo(const EarlyReadCase& c, std::ostream* os) { *os << c.name; }

class EarlyReadTest : public CliMisuseTest, public testing::WithParamInterface<EarlyReadCase> {};

TEST_P(EarlyReadTest, TheLaterSourceIsReadBeforeItIsReplaced) {
  const EarlyReadCase& c = GetParam();
  const Bytes bmp = Picture(3);
  const Bytes pcx = MakePcx24(3, 2, Bytes(18, 77));
  const Bytes bmp_output = Reference(bmp, "ref.bmp");
  const Bytes pcx_output = Reference(pcx);
  std::string args = c.args;
  for (std::size_t at; (at = args.find("{dir}")) != std::string::npos;) {
    args.replace(at, 5, dir_.path().string());
  }
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    fs::remove_all(dir_.File("s"));
    fs::remove_all(dir_.File("out"));
    fs::remove_all(dir_.File("src"));
    for (const char* link : {"t", "sym.pcx", "hard.pcx"}) fs::remove(dir_.File(link));
    Write(c.bmp, bmp);
    Write(c.pcx, pcx);
    fs::create_directory_symlink("s", dir_.File("t"));
    fs::create_symlink(c.pcx, dir_.File("sym.pcx"));
    fs::create_hard_link(dir_.File(c.pcx), dir_.File("hard.pcx"));
    const CommandResult r = RunConverter("-j " + std::string(jobs) + " -p palette.act " + args,
                                         InFolder(dir_.path().string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(dir_.File(c.later_output)), pcx_output) << r.out << r.err;
    if (std::string(c.first_output) != c.later_output) {
      EXPECT_EQ(ReadFileBytes(dir_.File(c.first_output)), bmp_output);
    }
  }
}

const EarlyReadCase kEarlyReadCases[] = {
    {"DotBeforeTheFolder", "s/a.bmp", "s/a.pcx", "-o s s/a.bmp ./s/a.pcx", "s/a.pcx", "s/a.pcx"},
    {"AbsoluteName", "s/a.bmp", "s/a.pcx", "-o s s/a.bmp {dir}/s/a.pcx", "s/a.pcx", "s/a.pcx"},
    {"ThroughAFolderLink", "s/a.bmp", "s/a.pcx", "-o s s/a.bmp t/a.pcx", "s/a.pcx", "s/a.pcx"},
    {"ThroughAFileLink", "s/a.bmp", "s/a.pcx", "-o s s/a.bmp sym.pcx", "s/a.pcx", "s/sym.pcx"},
    {"HardLink", "s/a.bmp", "s/a.pcx", "-o s s/a.bmp hard.pcx", "s/a.pcx", "s/hard.pcx"},
    {"OutputInASubfolderOfATree", "src/sub/a.bmp", "out/sub/a.pcx", "-r -o out src out/sub/a.pcx",
     "out/sub/a.pcx", "out/a.pcx"},
};

INSTANTIATE_TEST_SUITE_P(Names, EarlyReadTest, testing::ValuesIn(kEarlyReadCases),
                         [](const testing::TestParamInfo<EarlyReadCase>& info) {
                           return info.param.name;
                         });

TEST_F(CliMisuseTest, FifosAndOtherNonRegularFilesAreRefusedAtOnce) {
  const std::string fifo = dir_.File("f.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string good = Write("good.bmp", Picture(1));
  // timeout: a converter that waits on the FIFO fails the test instead of hanging it.
  const std::string bounded = "timeout 30 ";
  const CommandResult source = RunCommand(bounded + QUORVANE_CONVERT_PATH + " " +
                                          Args(ShellQuote(fifo) + " " + ShellQuote(good)));
  EXPECT_EQ(source.exit_code, 1) << source.err;
  EXPECT_EQ(WithoutSummary(source.err), "skipped " + fifo + ": not a regular file\n");
  EXPECT_TRUE(fs::exists(out_ + "/good.pcx"));

  struct PaletteCase {
    std::string path;
    std::string says;
  } palettes[] = {
      {fifo, "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {dir_.path().string(), "is a folder"},
      {Write("short.act", Bytes(767, 1)), "767 bytes: not a palette"},
  };
  for (const PaletteCase& p : palettes) {
    const CommandResult r =
        RunCommand(bounded + QUORVANE_CONVERT_PATH + " -p " + ShellQuote(p.path) + " -o " +
                   ShellQuote(dir_.File("out2")) + " " + ShellQuote(good));
    EXPECT_EQ(r.exit_code, 2) << p.path;
    EXPECT_NE(r.err.find(p.path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(p.says), std::string::npos) << r.err;
  }
}

TEST_F(CliMisuseTest, ClosedStandardStreamsNeverReachTheOutputs) {
  // Pictures and refusals in turn, so report lines on both streams are printed
  // while outputs are being written.
  std::vector<std::string> sources;
  for (int i = 0; i < 12; ++i) {
    const std::string stem = "src/s" + std::to_string(10 + i);
    sources.push_back(Write(stem + "a.png", NoisyPng(160, i)));
    Write(stem + "b.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0});
  }
  std::vector<Bytes> expected;
  for (const std::string& source : sources) expected.push_back(Reference(ReadFileBytes(source)));
  const std::string folder = ShellQuote(dir_.File("src"));
  for (const char* closed : {">&-", "2>&-", ">&- 2>&-"}) {
    for (int run = 0; run < 3; ++run) {
      fs::remove_all(out_);
      const CommandResult r = RunCommand("{ " + std::string(QUORVANE_CONVERT_PATH) + " " +
                                         Args("-j 4 " + folder) + " " + closed + "; }");
      EXPECT_EQ(r.exit_code, 1) << closed;
      for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string name = fs::path(sources[i]).stem().string() + ".pcx";
        EXPECT_EQ(ReadFileBytes(out_ + "/" + name), expected[i]) << closed << " " << name;
      }
    }
  }
}

TEST_F(CliMisuseTest, NamesThroughSymbolicLinksAreOpenedAsGiven) {
  // src/ylink is deep/x/y, so src/ylink/.. is deep/x, not src.
  fs::create_directories(dir_.path() / "deep/x/y");
  fs::create_directories(dir_.path() / "src");
  fs::create_directory_symlink("../deep/x/y", dir_.path() / "src/ylink");
  const Bytes wanted = Picture(5);
  Write("deep/x/target.bmp", wanted);
  Write("src/target.bmp", Picture(9));
  const Bytes expected = Reference(wanted);

  const CommandResult file =
      Convert("-p palette.act -o out src/ylink/../target.bmp", dir_.path().string());
  EXPECT_EQ(file.exit_code, 0) << file.err;
  EXPECT_EQ(file.out, "converted src/ylink/../target.bmp -> out/target.pcx (6x4)\n");
  EXPECT_EQ(ReadFileBytes(out_ + "/target.pcx"), expected);

  fs::remove_all(out_);
  const CommandResult folder = Convert("-p palette.act -o out src/ylink/..", dir_.path().string());
  EXPECT_EQ(folder.exit_code, 0) << folder.err;
  EXPECT_EQ(folder.out, "converted src/ylink/../target.bmp -> out/target.pcx (6x4)\n");
  EXPECT_EQ(ReadFileBytes(out_ + "/target.pcx"), expected);
}

TEST_F(CliMisuseTest, RelativeNamesWorkBelowAVeryLongCurrentFolder) {
  // Deeper than PATH_MAX: reached one step at a time, never by its full name
  // (bash's cd does that; dash's builds the full name).
  const std::string step(200, 'd');
  const auto bash = [](const std::string& script) {
    return RunCommand("bash -c " + ShellQuote(script));
  };
  std::string into = "cd " + ShellQuote(dir_.path().string());
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(bash(into + " && mkdir " + step).exit_code, 0);
    into += " && cd " + step;
  }
  const Bytes picture = Picture(3);
  const std::string copy = into + " && cp " + ShellQuote(Write("p.bmp", picture)) +
                           " p.bmp && cp " + ShellQuote(palette_) + " pal.act && ";
  const CommandResult r =
      bash(copy + QUORVANE_CONVERT_PATH + " -p pal.act -o o p.bmp 2>/dev/null && cat o/p.pcx >&2");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "converted p.bmp -> o/p.pcx (6x4)\n");
  EXPECT_EQ(Bytes(r.err.begin(), r.err.end()), Reference(picture));
  // rm walks the tree by descriptors; the folder's own clean-up goes by names.
  RunCommand("cd " + ShellQuote(dir_.path().string()) + " && rm -rf " + step);
}

// A stopped run: no new source starts, no temporary is left, what was written
// is whole, the sources in flight are stopped, not skipped, and the count of
// those not converted is what the disk shows; the exit code is 128 + the
// signal.
struct StopCase {
  const char* name;
  int signal;  // sent while an output is being written; SIGPIPE: output to a closed pipe
  int exit_code;
  const char* says;
};

class StopTest : public CliMisuseTest, public testing::WithParamInterface<StopCase> {};

// Whether the (paused) child is writing an output in folder: a named
// temporary is there, or the child holds an unnamed file of that folder open
// (shown by the system as "FOLDER/#INODE (deleted)").
bool WritingInto(const Child& child, const std::string& folder) {
  if (!Temporaries(folder).empty()) return true;
  const std::string unnamed = fs::canonical(folder).string() + "/#";
  std::error_code error;
  for (const auto& fd :
       fs::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd", error)) {
    const std::string target = fs::read_symlink(fd.path(), error).string();
    if (!error && target.starts_with(unnamed) && target.ends_with(" (deleted)")) return true;
  }
  return false;
}

// Sends signal to child while it writes an output into folder: whenever a
// file there is made, opened or written to (an unnamed one is told under
// "#INODE"), the child is held (SIGSTOP), and signalled only if a write is
// still going on. Returns whether it was signalled.
bool SignalDuringAWrite(Child* child, const std::string& folder, int signal) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_OPEN | IN_MODIFY) < 0) {
    ADD_FAILURE() << "cannot watch " << folder;
    return false;
  }
  bool signalled = false;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!signalled && child->Running() && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    // Only files count: the folder itself is opened by the checks below.
    alignas(inotify_event) char events[4096];
    bool touched = false;
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && (event->mask & IN_ISDIR) == 0) touched = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (!touched || !child->Pause()) continue;
    if (WritingInto(*child, folder)) {
      child->Signal(signal);
      signalled = true;
    }
    child->Resume();
  }
  close(watch);
  return signalled;
}

TEST_P(StopTest, LeavesNoTemporaryAndOnlyWholeOutputs) {
  const StopCase& c = GetParam();
  // The report goes through a link to nothing: a stopped run leaves neither
  // a report nor an empty file where it leads.
  const std::string report = dir_.File("report.json");
  fs::create_symlink("reports/latest.json", report);
  fs::create_directories(dir_.File("reports"));
  std::vector<std::string> args{
      QUORVANE_CONVERT_PATH, "-j", "2", "-p", palette_, "-o", out_, "--report", report};
  constexpr int kSources = 48;
  for (int i = 0; i < kSources; ++i) {
    args.push_back(Write("src/s" + std::to_string(100 + i) + ".png", NoisyPng(1024, i)));
  }
  fs::create_directories(out_);
  const std::string out_log = dir_.File("stdout");
  const std::string err_log = dir_.File("stderr");
  Child child(args, out_log, err_log, c.signal == SIGPIPE);
  if (c.signal != SIGPIPE) {
    ASSERT_TRUE(SignalDuringAWrite(&child, out_, c.signal))
        << "the run ended before a write could be stopped";
  }
  EXPECT_EQ(child.Wait(), c.exit_code);
  const Bytes err = ReadFileBytes(err_log);
  const std::string errors(err.begin(), err.end());
  EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
  EXPECT_EQ(errors.find("skipped"), std::string::npos) << errors;
  const std::size_t counted = errors.find("; ");
  std::size_t not_converted = 0, total = 0;
  ASSERT_NE(counted, std::string::npos) << errors;
  ASSERT_EQ(std::sscanf(errors.c_str() + counted, "; %zu of %zu sources not converted",
                        &not_converted, &total),
            2)
      << errors;
  EXPECT_EQ(total, static_cast<std::size_t>(kSources));

  EXPECT_TRUE(Temporaries(out_).empty());
  EXPECT_TRUE(fs::is_empty(dir_.File("reports")));
  EXPECT_TRUE(fs::is_symlink(report));
  std::set<std::string> on_disk;
  for (const auto& entry : fs::directory_iterator(out_)) {
    EXPECT_TRUE(IsWholePcx(entry.path().string())) << entry.path();
    on_disk.insert(entry.path().string());
  }
  EXPECT_LT(on_disk.size(), static_cast<std::size_t>(kSources));
  EXPECT_EQ(on_disk.size(), total - not_converted) << errors;
  // Every output is told as converted, and no stopped source has one.
  if (c.signal != SIGPIPE) {
    const Bytes out = ReadFileBytes(out_log);
    std::set<std::string> told;
    for (const std::string& line : SplitLines(std::string(out.begin(), out.end()))) {
      const std::size_t arrow = line.find(" -> ");
      const std::size_t size = line.rfind(" (");
      ASSERT_TRUE(line.starts_with("converted ") && arrow != std::string::npos &&
                  size != std::string::npos)
          << line;
      told.insert(line.substr(arrow + 4, size - arrow - 4));
    }
    EXPECT_EQ(told, on_disk);
  }
  for (const std::string& line : SplitLines(errors)) {
    if (!line.starts_with("stopped ")) continue;
    const std::string stem = fs::path(line.substr(8)).stem().string();
    EXPECT_EQ(on_disk.count(out_ + "/" + stem + ".pcx"), 0u) << line;
  }
}

const StopCase kStopCases[] = {
    {"Interrupt", SIGINT, 130, "stopped by SIGINT"},
    {"Terminate", SIGTERM, 143, "stopped by SIGTERM"},
    {"Hangup", SIGHUP, 129, "stopped by SIGHUP"},
    {"BrokenPipe", SIGPIPE, 141, "standard output was closed"},
};

INSTANTIATE_TEST_SUITE_P(Signals, StopTest, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<StopCase>& info) {
                           return info.param.name;
                         });

TEST_F(CliMisuseTest, LeftOverTemporariesAreNeverSources) {
  Write("src/a.bmp", Picture(1));
  Write(std::string("src/") + kTemporaryPrefix + "k3j2h1", Picture(2));  // a killed run's
  const CommandResult r = Convert(Args(ShellQuote(dir_.File("src"))));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "converted " + dir_.File("src") + "/a.bmp -> " + out_ + "/a.pcx (6x4)\n");
}

TEST_F(CliMisuseTest, LeftOverTemporariesInATreeAreNeverSources) {
  Write("tree/a.bmp", Picture(1));
  Write("tree/sub/b.bmp", Picture(2));
  Write(std::string("tree/") + kTemporaryPrefix + "a1b2c3", Picture(3));
  Write(std::string("tree/sub/") + kTemporaryPrefix + "k3j2h1", Picture(4));
  Write(std::string("tree/sub/deeper/") + kTemporaryPrefix + "x9y8z7", Picture(5));
  const std::string tree = dir_.File("tree");
  const CommandResult r = Convert(Args("-r " + ShellQuote(tree)));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "converted " + tree + "/a.bmp -> " + out_ + "/a.pcx (6x4)\n" + "converted " +
                       tree + "/sub/b.bmp -> " + out_ + "/sub/b.pcx (6x4)\n");
  EXPECT_FALSE(fs::exists(out_ + "/sub/deeper"));
}

TEST_F(CliMisuseTest, AFolderThatCannotBeListedIsASkippedSource) {
  // Root reads any folder: then the converter runs as nobody.
  std::string as_user;
  if (geteuid() == 0) {
    if (RunCommand("command -v setpriv").exit_code != 0) GTEST_SKIP() << "needs setpriv as root";
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    fs::permissions(dir_.path(), fs::perms::all);
    fs::permissions(palette_, fs::perms::all);
  }
  const std::string locked = dir_.File("locked");
  Write("locked/a.bmp", Picture(1));
  fs::permissions(locked, fs::perms::owner_write | fs::perms::owner_exec);
  fs::create_directories(out_);
  fs::permissions(out_, fs::perms::all);
  for (const std::string& extra : {std::string(), " " + ShellQuote(Write("b.bmp", Picture(2)))}) {
    const CommandResult r =
        RunCommand(as_user + QUORVANE_CONVERT_PATH + " " + Args(ShellQuote(locked) + extra));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("skipped " + locked + ": cannot list folder: Permission denied\n"),
              std::string::npos)
        << r.err;
  }
  fs::permissions(locked, fs::perms::owner_all);
}

// Under an address-space limit that one job's run fits, more jobs convert
// every source as well, in the same bytes.
struct AddressSpaceCase {
  const char* name;
  int side;           // of each noisy square picture
  int sources;        // copies of it
  const char* limit;  // ulimit -v, KiB
  const char* jobs;
};

class AddressSpaceTest : public CliMisuseTest,
                         public testing::WithParamInterface<AddressSpaceCase> {};

TEST_P(AddressSpaceTest, MoreJobsConvertWhatOneJobConverts) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  const AddressSpaceCase& c = GetParam();
  const Bytes picture = NoisyPng(c.side, c.side);
  std::string sources;
  for (int i = 0; i < c.sources; ++i) {
    sources += " " + ShellQuote(Write("big/b" + std::to_string(10 + i) + ".png", picture));
  }
  const std::string limited = "ulimit -v " + std::string(c.limit) + " && ";
  const CommandResult one =
      RunCommand(limited + QUORVANE_CONVERT_PATH + " " + Args("-j 1" + sources));
  ASSERT_EQ(one.exit_code, 0) << one.err;
  const Bytes output = ReadFileBytes(out_ + "/b10.pcx");
  fs::remove_all(out_);
  const CommandResult more = RunCommand(limited + QUORVANE_CONVERT_PATH + " " +
                                        Args("-j " + std::string(c.jobs) + sources));
  EXPECT_EQ(more.exit_code, 0) << more.err;
  EXPECT_EQ(more.out, one.out);
  for (int i = 0; i < c.sources; ++i) {
    EXPECT_EQ(ReadFileBytes(out_ + "/b" + std::to_string(10 + i) + ".pcx"), output) << i;
  }
}

// A 4096 x 4096 source takes about 64 MiB at its peak: the limit lets one run
// at a time beside the program. Six workers' own heaps and stacks would take
// more of the address space than one job leaves free for a 3000 x 3000
// source and its colour check.
const AddressSpaceCase kAddressSpaceCases[] = {
    {"FourLargeSourcesFourJobs", 4096, 4, "300000", "4"},
    {"ManySourcesSixJobs", 3000, 24, "150000", "6"},
};

INSTANTIATE_TEST_SUITE_P(Limits, AddressSpaceTest, testing::ValuesIn(kAddressSpaceCases),
                         [](const testing::TestParamInfo<AddressSpaceCase>& info) {
                           return info.param.name;
                         });

TEST_F(CliMisuseTest, WorkersThatCannotBeHadLeaveTheRunToTheOthers) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  std::string sources;
  for (int i = 0; i < 6; ++i) {
    sources += " " + ShellQuote(Write("t/p" + std::to_string(i) + ".bmp", Picture(i)));
  }
  // Stacks of 1 GB each under a 2.5 GB address space: two threads at most.
  const CommandResult r =
      RunCommand("ulimit -v 2500000 && ulimit -s 1000000 && " + std::string(QUORVANE_CONVERT_PATH) +
                 " " + Args("-q -j 8" + sources));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(fs::exists(out_ + "/p" + std::to_string(i) + ".pcx"));
}

TEST_F(CliMisuseTest, MemoryOptionTakesSizesAndASourceAboveItRunsAlone) {
  std::string sources;
  for (int i = 0; i < 6; ++i) {
    sources += " " + ShellQuote(Write("m/p" + std::to_string(i) + ".png", NoisyPng(64, i)));
  }
  // Every source needs more than 1K: each runs alone, none waits forever.
  // K, M and G are powers of 1024: the largest number of each that stays
  // below 2^64 bytes is taken, one more is refused.
  for (const char* size : {"1K", "64M", "2g", "1048576", "18014398509481983K", "17592186044415m",
                           "17179869183G", "18446744073709551615"}) {
    const CommandResult r = Convert(Args("-j 4 --memory " + std::string(size) + sources));
    EXPECT_EQ(r.exit_code, 0) << size << r.err;
  }
  for (const char* size : {"0", "12X", "M", "-1G", "99999999999999999999", "18014398509481984K",
                           "17592186044416M", "17179869184g", "18446744073709551616"}) {
    const CommandResult r = Convert(Args("--memory " + std::string(size) + sources));
    EXPECT_EQ(r.exit_code, 2) << size;
  }
}

TEST_F(CliMisuseTest, WorkersHoldingSourcesForEarlyReadsNeverWaitOnEachOther) {
  // Each .bmp's output is the .pcx after it, read before it is replaced: a
  // worker holds the .bmp while it waits for the .pcx's memory, and two such
  // workers together hold more than the budget leaves either of them.
  const std::string folder = dir_.File("e");
  const Bytes earlier = Reference(Picture(9, 2000, 2000));
  const Bytes expected = Reference(earlier);
  const std::string sources = " e/x.bmp e/x.pcx e/y.bmp e/y.pcx";
  for (const char* jobs : {"1", "2"}) {
    Write("e/x.bmp", Picture(1, 2000, 2000));
    Write("e/y.bmp", Picture(2, 2000, 2000));
    Write("e/x.pcx", earlier);
    Write("e/y.pcx", earlier);
    // Bounded: a run that waits forever fails the test instead of hanging it.
    const CommandResult r =
        RunCommand(InFolder(dir_.path().string()) + "timeout -k 5 120 " + QUORVANE_CONVERT_PATH +
                   " -q -j " + jobs + " --memory 64M -p palette.act -o e" + sources);
    EXPECT_EQ(r.exit_code, 0) << jobs << " jobs: " << r.err;
    // The later source wins: each .pcx converted again.
    EXPECT_EQ(ReadFileBytes(folder + "/x.pcx"), expected) << jobs;
    EXPECT_EQ(ReadFileBytes(folder + "/y.pcx"), expected) << jobs;
  }
}

TEST_F(CliMisuseTest, AReportToAClosedPipeEndsTheRunAsAClosedPipeDoes) {
  const std::string err_log = dir_.File("stderr");
  Child child({QUORVANE_CONVERT_PATH, "-p", palette_, "-o", out_, "--report", "-",
               Write("a.bmp", Picture(1))},
              "", err_log, true);
  EXPECT_EQ(child.Wait(), 141);
  EXPECT_TRUE(IsWholePcx(out_ + "/a.pcx"));
}

TEST_F(CliMisuseTest, ReplacedOutputsKeepTheirPermissionBitsAndLinksAreReplaced) {
  const std::string source = Write("a.bmp", Picture(1));
  fs::create_directories(out_);
  for (fs::perms mode :
       {fs::perms::owner_read | fs::perms::owner_write,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, fs::perms::all}) {
    WriteFileBytes(out_ + "/a.pcx", Bytes{1});
    fs::permissions(out_ + "/a.pcx", mode);
    ASSERT_EQ(Convert(Args(ShellQuote(source))).exit_code, 0);
    EXPECT_EQ(fs::status(out_ + "/a.pcx").permissions(), mode);
    EXPECT_TRUE(IsWholePcx(out_ + "/a.pcx"));
  }
  // A link at the output name is replaced by the new file; what it pointed to stays.
  const std::string elsewhere = Write("elsewhere.txt", Bytes{'k', 'e', 'e', 'p'});
  fs::remove(out_ + "/a.pcx");
  fs::create_symlink(elsewhere, out_ + "/a.pcx");
  ASSERT_EQ(Convert(Args(ShellQuote(source))).exit_code, 0);
  EXPECT_FALSE(fs::is_symlink(out_ + "/a.pcx"));
  EXPECT_TRUE(IsWholePcx(out_ + "/a.pcx"));
  EXPECT_EQ(ReadFileBytes(elsewhere), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST_F(CliMisuseTest, ControlCharactersInNamesArePrintedEscaped) {
  const std::string newline = Write("two\nlines.bmp", Picture(1));
  const std::string escape = Write("red\x1b[31m.txt", Bytes{'n', 'o'});
  const CommandResult r = Convert(Args(ShellQuote(newline) + " " + ShellQuote(escape)));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "converted " + dir_.File("two\\nlines.bmp") + " -> " + out_ +
                       "/two\\nlines.pcx (6x4)\n");
  EXPECT_EQ(WithoutSummary(r.err), "skipped " + dir_.File("red\\x1b[31m.txt") +
                                       ": not an image of a kind this program reads\n");
  EXPECT_TRUE(fs::exists(out_ + "/two\nlines.pcx"));
}

TEST_F(CliMisuseTest, LibpngMessagesNameTheirSourceAndFollowQuiet) {
  // A broken CRC on the image data: libpng's own error.
  Bytes png = MakeSmallPng(2, 8);
  const std::string data(png.begin(), png.end());
  const std::size_t idat = data.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const std::size_t length = (std::size_t{png[idat - 4]} << 24) |
                             (std::size_t{png[idat - 3]} << 16) |
                             (std::size_t{png[idat - 2]} << 8) | png[idat - 1];
  png[idat + 4 + length] ^= 0xFF;
  const std::string bad = Write("bad.png", png);
  const std::string good = Write("good.bmp", Picture(1));
  const CommandResult r = Convert(Args("-j 2 " + ShellQuote(good) + " " + ShellQuote(bad)));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(WithoutSummary(r.err),
            bad + ": libpng error: IDAT: CRC error\nskipped " + bad + ": PNG: IDAT: CRC error\n");
  const CommandResult quiet = Convert(Args("-q " + ShellQuote(good) + " " + ShellQuote(bad)));
  EXPECT_EQ(quiet.err, "skipped " + bad + ": PNG: IDAT: CRC error\n");
}

TEST_F(CliMisuseTest, HeadersCutShortAreSkippedWithTheirReason) {
  Bytes bmp = Picture(1);
  bmp.resize(40);
  const std::string cut = Write("cut.bmp", bmp);
  const CommandResult r = Convert(Args(ShellQuote(cut)));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(WithoutSummary(r.err), "skipped " + cut + ": shorter than its header\n");
  EXPECT_FALSE(fs::exists(out_ + "/cut.pcx"));
}

}  // namespace
