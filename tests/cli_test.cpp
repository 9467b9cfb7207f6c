// quorvane-convert run as a user runs it: arguments, messages, exit codes and
// the files it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/job.h"
#include "testing/cli_fixture.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace fs = std::filesystem;

namespace {

class CliTest : public CliFixture {
 protected:
  static Bytes Picture(int seed, int width = 6, int height = 4) {
    return PalettePicture(seed, width, height);
  }
};

TEST_F(CliTest, ConvertsAndReportsEachSource) {
  const std::string a = Write("a.bmp", Picture(1));
  Bytes green;  // entry 0 of the palette: no colour missing, so no warning
  for (int i = 0; i < 6; ++i) green.insert(green.end(), {0, 255, 0});
  const std::string b = Write("b.pcx", MakePcx24(3, 2, green));
  const CommandResult r = Convert(Args(ShellQuote(a) + " " + ShellQuote(b)));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "converted " + a + " -> " + out_ + "/a.pcx (6x4)\n" + "converted " + b + " -> " +
                       out_ + "/b.pcx (3x2)\n");
  EXPECT_EQ(r.err, "");

  // The same bytes as the engine's own conversion, which the window uses.
  ScopedTempDir engine_out;
  ConvertOutcome outcome;
  ASSERT_EQ(ConvertSource(a.c_str(), engine_out.path().string().c_str(), 0, working_, &outcome),
            kConverted);
  EXPECT_EQ(ReadFileBytes(out_ + "/a.pcx"), ReadFileBytes(outcome.output_path));
}

TEST_F(CliTest, SkippedSourcesAreReportedAndSetExitCode1) {
  const std::string good = Write("good.bmp", Picture(3));
  const std::string text = Write("notes.bmp", Bytes{'n', 'o', 't', 'e'});
  const std::string missing = dir_.File("missing.png");
  const CommandResult r =
      Convert(Args(ShellQuote(text) + " " + ShellQuote(good) + " " + ShellQuote(missing)));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "skipped " + text + ": not an image of a kind this program reads\n" +
                       "skipped " + missing + ": cannot open: No such file or directory\n");
  EXPECT_EQ(r.out, "converted " + good + " -> " + out_ + "/good.pcx (6x4)\n");
}

TEST_F(CliTest, BadPaletteOrFolderIsAUsageErrorAndWritesNothing) {
  const std::string src = Write("a.bmp", Picture(1));
  for (int size : {767, 769}) {
    const std::string bad = Write("bad" + std::to_string(size) + ".act", Bytes(size, 1));
    const CommandResult r =
        Convert("-p " + ShellQuote(bad) + " -o " + ShellQuote(out_) + " " + ShellQuote(src));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::to_string(size) + " bytes"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out_));
  }
  const std::string blocker = Write("blocker", Bytes{1});
  const CommandResult r = Convert("-p " + ShellQuote(palette_) + " -o " +
                                  ShellQuote(blocker + "/sub") + " " + ShellQuote(src));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("cannot create output folder"), std::string::npos) << r.err;

  EXPECT_EQ(Convert("").exit_code, 2);
  EXPECT_EQ(Convert(Args("-v -q " + ShellQuote(src))).exit_code, 2);
  EXPECT_EQ(Convert(Args("--jobs 0 " + ShellQuote(src))).exit_code, 2);
  const CommandResult help = Convert("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--palette"), std::string::npos);
}

TEST_F(CliTest, FoldersRelativePathsAndRepeats) {
  Write("set/b.bmp", Picture(1));
  Write("set/a.bmp", Picture(2));
  fs::create_directories(dir_.path() / "set" / "nested");
  Write("set/nested/c.bmp", Picture(3));
  Write("loose.bmp", Picture(4));
  // Relative paths are taken from the current folder and shown as given, and a
  // bare name lands in the output folder; set/a.bmp also comes through the
  // folder, and ./loose.bmp is loose.bmp: each file is taken once.
  const CommandResult r =
      Convert("-p palette.act -o out loose.bmp set set/a.bmp ./loose.bmp", dir_.path().string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "converted loose.bmp -> out/loose.pcx (6x4)\n"
            "converted set/a.bmp -> out/a.pcx (6x4)\n"
            "converted set/b.bmp -> out/b.pcx (6x4)\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "out" / "c.pcx"));
}

// Created in an order that is neither name order nor its reverse, so a folder
// taken in the order the file system lists it shows at once.
TEST_F(CliTest, FolderFilesAreTakenInNameOrder) {
  const std::vector<std::string> created = {"e", "b", "g", "a", "f", "c", "d"};
  for (std::size_t i = 0; i < created.size(); ++i) {
    Write("set/" + created[i] + ".bmp", Picture(static_cast<int>(i)));
  }
  const CommandResult r = Convert(Args("-j 1 " + ShellQuote(dir_.File("set"))));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::size_t at = 0;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
    const std::string line = "/" + std::string(name) + ".bmp -> ";
    const std::size_t found = r.out.find(line);
    ASSERT_NE(found, std::string::npos) << name << " missing in\n" << r.out;
    EXPECT_GE(found, at) << name << " out of name order in\n" << r.out;
    at = found;
  }
}

TEST_F(CliTest, ParallelRunsWriteTheSameBytesAndTheLaterSourceWins) {
  std::string sources;
  for (int i = 0; i < 12; ++i) {
    // Pairs share a file name in two folders: the second of each pair wins.
    sources += " " + ShellQuote(Write("one/p" + std::to_string(i) + ".bmp", Picture(i)));
    sources += " " + ShellQuote(Write("two/p" + std::to_string(i) + ".bmp",
                                      Picture(i + 100, 5 + i % 3, 3)));
  }
  const CommandResult serial = Convert(Args("-j 1" + sources));
  ASSERT_EQ(serial.exit_code, 0) << serial.err;
  EXPECT_NE(serial.err.find("note: " + out_ + "/p0.pcx replaces the output written from " +
                            dir_.File("one/p0.bmp")),
            std::string::npos)
      << serial.err;
  std::vector<Bytes> expected;
  for (int i = 0; i < 12; ++i)
    expected.push_back(ReadFileBytes(out_ + "/p" + std::to_string(i) + ".pcx"));
  fs::remove_all(out_);

  const CommandResult parallel = Convert(Args("-j 8" + sources));
  ASSERT_EQ(parallel.exit_code, 0) << parallel.err;
  EXPECT_EQ(parallel.out, serial.out);
  EXPECT_EQ(parallel.err, serial.err);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(ReadFileBytes(out_ + "/p" + std::to_string(i) + ".pcx"), expected[i]) << i;
  }
}

// A list long enough that its files are identified on several threads: every
// file named twice (the second time through a hard link), folders among the
// files and a name that is nothing must come out as they do one by one.
TEST_F(CliTest, ALongListIsTakenAsAShortOne) {
  constexpr int kFiles = 600;
  std::string names, links;
  fs::create_directories(dir_.path() / "links");
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "p" + std::to_string(i) + ".bmp";
    Write("many/" + name, Picture(i % 7));
    fs::create_hard_link(dir_.File("many/" + name), dir_.File("links/" + name));
    if (i % 200 == 100) {  // a folder among the files
      Write("set" + std::to_string(i) + "/in" + std::to_string(i) + ".bmp", Picture(1));
      names += " set" + std::to_string(i);
    }
    if (i == 500) names += " absent.bmp";
    names += " many/" + name;
    links += " links/" + name;
  }
  std::string serial_out;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    fs::remove_all(out_);
    const CommandResult r = Convert(
        "-j " + std::string(jobs) + " -p palette.act -o out" + names + links + " ./many/p7.bmp",
        dir_.path().string());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(r.out.substr(at, end - at));
    }
    // Each file once, the links and the last name being files listed already.
    ASSERT_EQ(lines.size(), std::size_t{kFiles + 3}) << r.out;
    EXPECT_EQ(lines[0], "converted many/p0.bmp -> out/p0.pcx (6x4)");
    EXPECT_EQ(lines[100], "converted set100/in100.bmp -> out/in100.pcx (6x4)");
    EXPECT_EQ(lines[101], "converted many/p100.bmp -> out/p100.pcx (6x4)");
    EXPECT_EQ(lines[kFiles + 2], "converted many/p599.bmp -> out/p599.pcx (6x4)");
    EXPECT_EQ(r.err, "skipped absent.bmp: cannot open: No such file or directory\n");
    if (serial_out.empty()) {
      serial_out = r.out;
    } else {
      EXPECT_EQ(r.out, serial_out);
    }
  }
}

#if defined(QUORVANE_OPEN_HOLD_PATH)
// Two sources writing p.pcx, then one writing q.pcx, on two workers. The
// preloaded library holds the first source's open until the third source is
// opened. Grouped, the two p sources are one worker's task and the third is
// the other worker's, which releases the first: the later p source is written
// last. Not grouped, the second p source is converted and written by the
// other worker before it can reach the third; only then is the first released,
// and its output would replace the later one.
TEST_F(CliTest, SourcesSharingAnOutputAreConvertedInListOrderByOneWorker) {
  const std::string first = Write("one/p.bmp", Picture(1));
  const std::string second = Write("two/p.bmp", Picture(2, 5, 3));
  const std::string other = Write("three/q.bmp", Picture(3));
  const std::string log = dir_.File("hold.log");
  const CommandResult r = RunCommand(
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" "
      "LD_PRELOAD=" +
      ShellQuote(QUORVANE_OPEN_HOLD_PATH) +
      " QUORVANE_HOLD_OPEN=one/p.bmp QUORVANE_RELEASE_ON_OPEN=three/q.bmp QUORVANE_HOLD_LOG=" +
      ShellQuote(log) + " " + QUORVANE_CONVERT_PATH + " " +
      Args("-j 2 " + ShellQuote(first) + " " + ShellQuote(second) + " " + ShellQuote(other)));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The hold took place, so the order above was forced.
  const Bytes held = ReadFileBytes(log);
  EXPECT_EQ(std::string(held.begin(), held.end()), "held\nreleased\n");

  ScopedTempDir engine_out;
  ConvertOutcome outcome;
  ASSERT_EQ(
      ConvertSource(second.c_str(), engine_out.path().string().c_str(), 0, working_, &outcome),
      kConverted);
  EXPECT_EQ(ReadFileBytes(out_ + "/p.pcx"), ReadFileBytes(outcome.output_path))
      << "p.pcx is not the later source's picture";
  EXPECT_NE(r.err.find("replaces the output written from"), std::string::npos) << r.err;
}
#endif

TEST_F(CliTest, QuietAndVerbose) {
  const std::string png =
      Write("p.png", MakePng({.width = 2, .height = 1, .samples = Bytes(6, 0)}));
  const std::string junk = Write("j.bin", Bytes{0});
  const CommandResult quiet = Convert(Args("-q " + ShellQuote(png) + " " + ShellQuote(junk)));
  EXPECT_EQ(quiet.exit_code, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "skipped " + junk + ": not an image of a kind this program reads\n");

  const CommandResult verbose = Convert(Args("-v " + ShellQuote(png)));
  EXPECT_EQ(verbose.exit_code, 0);
  EXPECT_EQ(verbose.out,
            "PNGHEADER--------------\nChankSize: 13\nChankName: IHDR\nWidth: 2\n"
            "Height: 1\nDepth: 8\nColorType: 2\nconverted " +
                png + " -> " + out_ + "/p.pcx (2x1)\n");
  // Without --verbose the readers' lines are not shown.
  EXPECT_EQ(Convert(Args(ShellQuote(png))).out.find("PNGHEADER"), std::string::npos);
}

TEST_F(CliTest, FailedWriteIsReportedAndTheEarlierFileSurvives) {
  const std::string first = Write("a/pic.bmp", Picture(1));
  ASSERT_EQ(Convert(Args(ShellQuote(first))).exit_code, 0);
  const Bytes before = ReadFileBytes(out_ + "/pic.pcx");
  // A folder now stands where the second output would go.
  const std::string second = Write("b/pic2.bmp", Picture(2));
  fs::create_directory(out_ + "/pic2.pcx");
  const CommandResult r = Convert(Args(ShellQuote(first) + " " + ShellQuote(second)));
  EXPECT_EQ(r.exit_code, 1);
  // With the system's reason.
  EXPECT_EQ(r.err, "skipped " + second + ": write failed: Is a directory\n");
  EXPECT_EQ(ReadFileBytes(out_ + "/pic.pcx"), before);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(out_)) ++entries;
  EXPECT_EQ(entries, 2u);  // pic.pcx and the folder: no temporary left
}

}  // namespace
