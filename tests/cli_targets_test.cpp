// What quorvane-convert writes besides its outputs, and the words it says: a
// report, a folder or a picture of misses never takes the place of a file the
// run reads or writes; a target the run would refuse is refused before
// anything is created; names and bytes of files are printed escaped.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "convert/job.h"
#include "testing/cli_fixture.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// A picture of palette colours but for its first pixel, (1, 2, 3), which the
// palette lacks.
Bytes PictureWithAMiss(int seed) {
  Bytes bmp = PalettePicture(seed, 6, 4);
  bmp[54] = 3;  // blue, green, red of the first pixel
  bmp[55] = 2;
  bmp[56] = 1;
  return bmp;
}

// Every file below folder with its bytes (folders as empty entries ending
// in '/'), so a run that creates or changes anything shows.
std::map<std::string, Bytes> Snapshot(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink() || entry.is_fifo()) {
      files[name + "@"] = {};
    } else if (entry.is_directory()) {
      files[name + "/"] = {};
    } else {
      files[name] = ReadFileBytes(entry.path().string());
    }
  }
  return files;
}

// The test folder: a palette, two sources, a palette picture, a plain file,
// an earlier output folder with a.pcx, a marks folder with a.unmatched.png
// and a named pipe nobody reads.
class CliTargetsTest : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    Write("a.bmp", PictureWithAMiss(1));
    Write("b.bmp", PalettePicture(2, 6, 4));
    Write("pal.pcx", MakePcx8(2, 2, Bytes(4, 1), DistinctPalette()));
    Write("afile", Text("a file"));
    Write("outs/a.pcx", Text("earlier"));
    Write("marks/a.unmatched.png", Text("earlier mark"));
    ASSERT_EQ(mkfifo(dir_.File("nobody.fifo").c_str(), 0600), 0);
  }

  // A run in the test folder, its streams redirected when asked, bounded so
  // that one waiting on a pipe fails instead of hanging.
  CommandResult Run(const std::string& arguments, const std::string& redirect = "") {
    return RunCommand(InFolder(dir_.path().string()) + "{ timeout -k 5 30 " +
                      QUORVANE_CONVERT_PATH + " " + arguments + " " + redirect + "; }");
  }

  // What the engine writes for these bytes as a source.
  Bytes Reference(const Bytes& source) {
    ScopedTempDir scratch;
    const std::string path = scratch.File("ref.bmp");
    WriteFileBytes(path, source);
    ConvertOutcome outcome;
    EXPECT_EQ(ConvertSource(path.c_str(), scratch.path().string().c_str(), 0, working_, &outcome),
              kConverted);
    return ReadFileBytes(outcome.output_path);
  }
};

// Targets the run refuses up front: exit 2, the reason, and nothing written
// or created, not even the output folder.
struct RefusalCase {
  const char* name;
  const char* args;  // run in the test folder
  const char* says;
};

class RefusalTest : public CliTargetsTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, SaysWhyAndCreatesNothing) {
  const RefusalCase& c = GetParam();
  const auto before = Snapshot(dir_.path());
  const CommandResult r = Run(c.args);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Snapshot(dir_.path()), before);
}

const RefusalCase kRefusalCases[] = {
    {"ReportIsASource", "-p palette.act -o out --report b.bmp a.bmp b.bmp",
     "cannot write report b.bmp: it is a source of this run"},
    {"ReportIsThePalette", "-p palette.act -o out --report palette.act a.bmp",
     "cannot write report palette.act: it is the palette"},
    {"ReportIsThePalettePicture", "--palette-from pal.pcx -o out --report ./pal.pcx a.bmp",
     "cannot write report ./pal.pcx: it is the palette"},
    {"ReportIsAnOutputToBeWritten", "-p palette.act -o out --report out/../out/a.pcx a.bmp",
     "cannot write report out/../out/a.pcx: it is an output of this run"},
    {"ReportIsAnEarlierOutput", "-p palette.act -o outs --report outs/a.pcx a.bmp",
     "cannot write report outs/a.pcx: it is an output of this run"},
    {"ReportIsAnEarlierMark",
     "-p palette.act -o out --mark-unmatched marks --report marks/a.unmatched.png a.bmp",
     "cannot write report marks/a.unmatched.png: it is an output of this run"},
    {"ReportIsTheOutputFolder", "-p palette.act -o outs --report outs a.bmp",
     "cannot write report outs: it is a folder"},
    {"ReportIsTheOutputFolderToBeMade", "-p palette.act -o out --report out a.bmp",
     "cannot write report out: it is a folder of this run"},
    {"ReportInAMissingFolder", "-p palette.act -o out --report nodir/r.json a.bmp",
     "cannot write report nodir/r.json: No such file or directory"},
    {"ReportNameAboveTheSystemsLimit",
     "-p palette.act -o out --report "
     "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
     "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
     "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn.json a.bmp",
     "File name too long"},
    {"ReportToAPipeNobodyReads", "-p palette.act -o out --report nobody.fifo a.bmp",
     "cannot write report nobody.fifo: no process reads the named pipe"},
    {"EmptyReportName", "-p palette.act -o out --report= a.bmp",
     "--report needs a file name, or - for standard output"},
    {"EmptyMarksFolderName", "-p palette.act -o out --mark-unmatched= a.bmp",
     "--mark-unmatched needs a folder name"},
    {"MarksFolderIsAFile", "-p palette.act -o out --mark-unmatched afile a.bmp",
     "cannot use folder of --mark-unmatched afile: not a folder"},
    {"DryRunOutputFolderBelowAFile", "--dry-run -p palette.act -o afile/sub a.bmp",
     "cannot create output folder afile/sub: Not a directory"},
    {"DryRunMarksFolderBelowAFile",
     "--dry-run -p palette.act -o out --mark-unmatched afile/m a.bmp",
     "cannot create folder of --mark-unmatched afile/m: Not a directory"},
};

INSTANTIATE_TEST_SUITE_P(Targets, RefusalTest, testing::ValuesIn(kRefusalCases),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                           return info.param.name;
                         });

// A report named by our own standard output's or error's descriptor, or by
// its file, is written through the descriptor: what the file held and the
// lines printed to it stay, the report follows them.
struct DescriptorCase {
  const char* name;
  const char* report;
  const char* redirect;  // of the run, onto log.txt
  bool lines_there;      // the result lines go to the same file
};

class DescriptorTest : public CliTargetsTest, public testing::WithParamInterface<DescriptorCase> {};

TEST_P(DescriptorTest, KeepsWhatTheFileHeld) {
  const DescriptorCase& c = GetParam();
  Write("log.txt", Text("earlier\n"));
  const CommandResult r =
      Run("-p palette.act -o out --report " + std::string(c.report) + " b.bmp", c.redirect);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const Bytes bytes = ReadFileBytes(dir_.File("log.txt"));
  const std::string log(bytes.begin(), bytes.end());
  ASSERT_EQ(log.rfind("earlier\n", 0), 0u) << log;
  EXPECT_EQ(log.find("converted b.bmp -> out/b.pcx (6x4)\n") != std::string::npos, c.lines_there)
      << log;
  const std::size_t json = log.find("\n{\n");
  ASSERT_NE(json, std::string::npos) << log;
  EXPECT_EQ(Json::parse(log.substr(json + 1))["totals"]["converted"], 1);
  EXPECT_FALSE(fs::is_symlink(dir_.File("log.txt")));
}

const DescriptorCase kDescriptorCases[] = {
    {"StandardOutputAppended", "/dev/stdout", ">> log.txt", true},
    {"DescriptorOneAppended", "/dev/fd/1", ">> log.txt", true},
    {"StandardErrorAppended", "/dev/stderr", "2>> log.txt", false},
    {"TheFileStandardOutputIsOn", "log.txt", ">> log.txt", true},
};

INSTANTIATE_TEST_SUITE_P(Targets, DescriptorTest, testing::ValuesIn(kDescriptorCases),
                         [](const testing::TestParamInfo<DescriptorCase>& info) {
                           return info.param.name;
                         });

TEST_F(CliTargetsTest, OutputsAndMarksNeverReplaceThePaletteOrASource) {
  // pal.bmp's output would be the palette picture pal.pcx.
  Write("pal.bmp", PalettePicture(3, 6, 4));
  const Bytes palette_picture = ReadFileBytes(dir_.File("pal.pcx"));
  const CommandResult own = Run("--palette-from pal.pcx -o . pal.bmp b.bmp");
  EXPECT_EQ(own.exit_code, 1) << own.err;
  EXPECT_NE(own.err.find("skipped pal.bmp: its output would replace the palette\n"),
            std::string::npos)
      << own.err;
  EXPECT_EQ(ReadFileBytes(dir_.File("pal.pcx")), palette_picture);
  EXPECT_TRUE(fs::exists(dir_.File("b.pcx")));

  // a.bmp's picture of misses would be marks/a.unmatched.png, a later source.
  const Bytes mark_source = PalettePicture(4, 6, 4);
  Write("marks/a.unmatched.png", mark_source);
  const CommandResult marked = Run("-p palette.act -o out --mark-unmatched marks a.bmp marks");
  EXPECT_EQ(marked.exit_code, 1) << marked.err;
  EXPECT_NE(marked.err.find("cannot write marks/a.unmatched.png: it is a source of this run\n"),
            std::string::npos)
      << marked.err;
  EXPECT_EQ(ReadFileBytes(dir_.File("marks/a.unmatched.png")), mark_source);
  EXPECT_EQ(ReadFileBytes(dir_.File("out/a.unmatched.pcx")), Reference(mark_source));
}

TEST_F(CliTargetsTest, AWalkNeverEntersTheRunsOwnFolders) {
  Write("assets/a.bmp", PictureWithAMiss(5));
  for (int run = 0; run < 3; ++run) {
    const CommandResult r =
        Run("-q -r -p palette.act -o assets/pcx --mark-unmatched assets/marks assets");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> files;
    for (const auto& [name, bytes] : Snapshot(dir_.path() / "assets")) files.push_back(name);
    EXPECT_EQ(files, (std::vector<std::string>{"a.bmp", "marks/", "marks/a.unmatched.png", "pcx/",
                                               "pcx/a.pcx"}))
        << "run " << run;
  }
}

TEST_F(CliTargetsTest, AReportThroughALinkToNothingIsWrittenWhereItLeads) {
  fs::create_symlink("reports/latest.json", dir_.File("latest.json"));
  fs::create_directories(dir_.File("reports"));
  const CommandResult r = Run("-p palette.act -o out --report latest.json b.bmp");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir_.File("latest.json")));
  EXPECT_EQ(Json::parse(ReadFileBytes(dir_.File("reports/latest.json")))["totals"]["converted"], 1);
}

TEST_F(CliTargetsTest, PathsUpToTheSystemsOwnLimitsAreTaken) {
  // A 261-byte output path, and a report in a folder that leaves no room
  // below the 259 bytes of other systems.
  const std::string deep = dir_.File(std::string(250 - dir_.path().string().size(), 'd'));
  const std::string out = deep + "/out";
  const CommandResult r = Run("-q -p palette.act -o " + ShellQuote(out) + " --report " +
                              ShellQuote(out + "/report.json") + " b.bmp");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ((out + "/b.pcx").size(), 261u);
  EXPECT_EQ(ReadFileBytes(out + "/b.pcx"), Reference(PalettePicture(2, 6, 4)));
  EXPECT_EQ(Json::parse(ReadFileBytes(out + "/report.json"))["totals"]["converted"], 1);
}

// What the run says, escaped wherever bytes of a file or a name show.
struct WordsCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // name, text
  const char* args;
  const char* says;    // in standard output and error together
  const char* absent;  // null: nothing
};

class WordsTest : public CliTargetsTest, public testing::WithParamInterface<WordsCase> {};

TEST_P(WordsTest, SaysWhatHappened) {
  const WordsCase& c = GetParam();
  for (const auto& [name, text] : c.files) Write(name, Text(text));
  const CommandResult r = Run(c.args);
  const std::string all = r.out + r.err;
  EXPECT_NE(all.find(c.says), std::string::npos) << all;
  if (c.absent != nullptr) {
    EXPECT_EQ(all.find(c.absent), std::string::npos) << all;
  }
}

const WordsCase kWordsCases[] = {
    {"DryRunSummary",
     {},
     "--dry-run -p palette.act -o out b.bmp",
     "summary: 1 would convert, ",
     " converted"},
    {"OneColour",
     {{"one.gpl", "GIMP Palette\n1 2 3\n"}},
     "-v -p one.gpl -o out b.bmp",
     "palette one.gpl: GIMP palette, 1 colour\n",
     nullptr},
    {"AFewDarkColoursAreNoSixBitPalette",
     {{"dark.gpl", "GIMP Palette\n0 0 0\n10 20 30\n63 63 63\n"}},
     "-p dark.gpl -o out b.bmp",
     "summary: ",
     "6-bit"},
    {"PaletteErrorsEscapeTheFilesBytes",
     {{"esc.pal", "JASC-PAL\n0100\n\x1b[31m\n"}},
     "-p esc.pal -o out b.bmp",
     "found '\\x1b[31m'",
     "\x1b"},
    {"PaletteWarningsEscapeItsName",
     {{"dup\x1b.gpl", "GIMP Palette\n1 2 3\n1 2 3\n"}},
     "-p 'dup\x1b.gpl' -o out b.bmp",
     "warning: dup\\x1b.gpl: #010203 stands at indices 0, 1",
     "\x1b"},
    {"ReportErrorsEscapeItsName",
     {},
     "-p palette.act -o out --report 'no\x1b/r.json' b.bmp",
     "cannot write report no\\x1b/r.json",
     "\x1b"},
    {"ReadersLinesGoOnPastANul",
     {{"junk.dat", std::string("abcdefghijkl\0\0\0\0rest of the file", 29)}},
     "-v -p palette.act -o out junk.dat b.bmp",
     "ChankName: \\x00\\x00\\x00\\x00\nWidth: ",
     nullptr},
    {"ATemporaryNamedAsASourceIsSkipped",
     {{".~qvabc.png", "whatever"}},
     "-p palette.act -o out .~qvabc.png b.bmp",
     "skipped .~qvabc.png: a run's temporary file, never a source\n",
     "out/.~qvabc.pcx"},
};

INSTANTIATE_TEST_SUITE_P(Words, WordsTest, testing::ValuesIn(kWordsCases),
                         [](const testing::TestParamInfo<WordsCase>& info) {
                           return info.param.name;
                         });

}  // namespace
