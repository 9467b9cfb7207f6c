// quorvane-convert's conventions, trees, existing outputs, dry runs and palette
// files, run through the binary as a user runs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "convert/job.h"
#include "testing/cli_fixture.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace fs = std::filesystem;

namespace {

// Runs the converter binary with real command lines and compares its exit status, standard output
// and standard error, mostly as whole strings, with what a user should see. Tests write their
// inputs into the fixture's temporary folder, build arguments with Args and run them through
// Convert, which drops the summary line. Where the written pixels matter, the output file is
// compared with EngineOutput, the conversion engine called in-process on the same source, so
// expected bytes are not stored here. Exit statuses follow one scheme: 0 when everything
// converted, 1 when a source was skipped, 2 for a usage, palette or output folder error or an
// empty batch.
constexpr char kVersionLine[] = "quorvane-convert " QUORVANE_VERSION "\n";

// Adds no state of its own: the helpers are static, and the folder, palette and output paths come
// from the base fixture.
class CliConventionsTest : public CliFixture {
 protected:
  // A small RGB picture of palette colours; seed and size make pictures differ.
  static Bytes Picture(int seed, int width = 6, int height = 4) {
    return PalettePicture(seed, width, height, 255);  // never entry 255, the background
  }

  // A run after prefix, its summary line left out.
  static CommandResult Convert(const std::string& arguments, const std::string& prefix = "") {
    CommandResult r = RunConverter(arguments, prefix);
    // With the summary gone, a test can demand that standard error is exactly the expected notes,
    // or empty. A test of the summary itself has to call RunConverter directly.
    r.err = WithoutSummary(r.err);
    return r;
  }

  // What the engine writes for source with the working palette, as bytes.
  static Bytes EngineOutput(const std::string& source, const Palette& working, int crop = 0) {
    // The folder lives until this function returns, so the output is read into memory here instead
    // of its path being handed back.
    ScopedTempDir out;
    ConvertOutcome outcome;
    if (ConvertSource(source.c_str(), out.path().string().c_str(), crop, working, &outcome) !=
        kConverted) {
      // gtest's ASSERT macros need a void function, so a failed conversion is reported as empty
      // bytes, which cannot equal a real output.
      return {};
    }
    return ReadFileBytes(outcome.output_path);
  }
};

TEST_F(CliConventionsTest, VersionUsageAndHelp) {
  for (const char* flag : {"--version", "-V"}) {
    const CommandResult r = Convert(flag);
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.out, kVersionLine) << flag;
    EXPECT_EQ(r.err, "") << flag;
  }

  const CommandResult bare = Convert("");
  // Running with no arguments is a usage error: the text goes to standard error and standard
  // output stays empty, unlike --help, which succeeds and prints to standard output.
  EXPECT_EQ(bare.exit_code, 2);
  EXPECT_EQ(bare.out, "");
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // usage text is free to change.
  EXPECT_EQ(bare.err.rfind("Usage: quorvane-convert [OPTION]... -p PALETTE -o DIR", 0), 0u)
      << bare.err;
  EXPECT_NE(bare.err.find("--help"), std::string::npos);

  // Two processors, so the default of --jobs is known.
  const CommandResult help = Convert("--help", "taskset -c 0,1 ");
  ASSERT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    // Help has to fit a terminal 80 columns wide; a longer line is printed by the failure message.
    EXPECT_LE(line.size(), 80u) << line;
  }
  // Fragments rather than the full text, so wording can change between them. Those holding a
  // newline also fix where a line begins, and "2 here" holds only because the run is pinned to two
  // processors.
  for (const char* expected : {"Usage: quorvane-convert",
                               "-p, --palette FILE",
                               "--palette-from IMAGE",
                               "-o, --out DIR",
                               "-c, --crop",
                               "-r, --recursive",
                               "-n, --no-clobber",
                               "--dry-run",
                               "-j, --jobs N",
                               "-v, --verbose",
                               "-q, --quiet",
                               "-h, --help",
                               "-V, --version",
                               "\n  --  ",
                               "Switches are off unless given",
                               "default: the processors available, 2 here",
                               "(without -n, existing",
                               "Exit status:\n  0  every source converted\n  1  some",
                               "\n  2  usage or palette error",
                               "Examples:\n  quorvane-convert -p game.act -o out",
                               kVersionLine}) {
    EXPECT_NE(help.out.find(expected), std::string::npos) << expected;
  }
}

TEST_F(CliConventionsTest, ParserErrorsNameTheFaultAndPointToHelp) {
  const std::string src = ShellQuote(Write("a.bmp", Picture(1)));
  const std::string pal = ShellQuote(palette_);
  struct Case {
    std::string arguments;
    std::string message;
  };
  // The source and palette are valid throughout, so the one fault in the arguments decides the
  // message. In "-cx" the letter c is accepted and the x is the one named; in the --palette-from
  // case the first path is the option's value and the second the source.
  const Case cases[] = {
      {"-jobs 4 " + Args(src), "unknown option '-jobs'; long options take two dashes: '--jobs'"},
      {"--bogus " + Args(src), "unknown option '--bogus'"},
      {"-cx " + Args(src), "unknown option '-x'"},
      {Args("-j 0 " + src), "--jobs takes a whole number of 1 or more, not '0'"},
      {Args("--jobs=two " + src), "--jobs takes a whole number of 1 or more, not 'two'"},
      {Args("--act-order backwards " + src),
       "--act-order takes forward or reversed, not 'backwards'"},
      {Args("--crop=yes " + src), "option '--crop' takes no value"},
      {Args(src) + " -j", "option -j/--jobs needs a value: N"},
      {Args("-v -q " + src), "--verbose and --quiet exclude each other"},
      {Args("--palette-from " + src + " " + src),
       "--palette and --palette-from exclude each other"},
      {"-o out " + src, "no palette given: use -p FILE or --palette-from IMAGE"},
      {"-p " + pal + " " + src, "no output folder given: use -o DIR"},
      {Args(""), "no SOURCE given"},
  };
  for (const Case& c : cases) {
    const CommandResult r = Convert(c.arguments);
    EXPECT_EQ(r.exit_code, 2) << c.arguments;
    // The whole of standard error is compared, so a second message or a usage dump after the first
    // would fail.
    EXPECT_EQ(r.err, "quorvane-convert: " + c.message + " (see --help)\n") << c.arguments;
    EXPECT_EQ(r.out, "") << c.arguments;
    // Command-line errors must be found before the output folder is made.
    EXPECT_FALSE(fs::exists(out_)) << c.arguments;
  }
}

TEST_F(CliConventionsTest, DoubleDashEndsTheOptions) {
  const std::string root = dir_.path().string();
  Write("-oops.bmp", Picture(2));
  // The shell changes folder first so that the source can be given as a bare name starting with a
  // dash; an absolute path would start with a slash and never look like an option.
  const std::string cd = "cd " + ShellQuote(root) + " && ";
  const CommandResult r = Convert("-p palette.act -o out -- -oops.bmp", cd);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "converted -oops.bmp -> out/-oops.pcx (6x4)\n");
  // Without it the name is options, as with every Unix tool: -o ops.bmp.
  const CommandResult as_option = Convert("-p palette.act -o out -oops.bmp", cd);
  EXPECT_EQ(as_option.exit_code, 2);
  // The argument is taken as -o with the value ops.bmp, which leaves no source, and that is the
  // error reported.
  EXPECT_EQ(as_option.err, "quorvane-convert: no SOURCE given (see --help)\n");
}

TEST_F(CliConventionsTest, JobsAboveFourTimesTheProcessorsAreCapped) {
  const std::string src = ShellQuote(Write("a.bmp", Picture(1)));
  // Pinned to one processor, the limit is 4 x 1 = 4 whatever machine runs the test, so 9 is capped
  // with a note and the run still succeeds.
  const CommandResult capped = Convert(Args("-j 9 " + src), "taskset -c 0 ");
  EXPECT_EQ(capped.exit_code, 0);
  EXPECT_EQ(capped.err,
            "note: --jobs 9 is more than four times the processors available (1); using 4\n");
  // Exactly four times is still allowed, so there is no note at the limit.
  EXPECT_EQ(Convert(Args("-j 4 " + src), "taskset -c 0 ").err, "");
  // This number is too large for a 64-bit integer. It must count as a very large job count, not as
  // a malformed one, and -q silences the note about the cap.
  EXPECT_EQ(Convert(Args("-q -j 99999999999999999999 " + src), "taskset -c 0 ").err, "");
}

TEST_F(CliConventionsTest, RecursiveRunsKeepSubfoldersBelowTheOutput) {
  const std::string tree = dir_.File("tree");
  Write("tree/top.bmp", Picture(1));
  const std::string one = Write("tree/one/x.bmp", Picture(2));
  const std::string two = Write("tree/two/x.bmp", Picture(3, 5, 3));
  Write("tree/two/deep/y.bmp", Picture(4));
  Write("tree/docs/readme.txt", Text("not a picture"));
  Write("tree/docs/photo.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0});
  Write("elsewhere/z.bmp", Picture(5));
  // A relative link target is resolved from the folder holding the link, so this leads to the
  // elsewhere folder beside the tree.
  fs::create_directory_symlink("../elsewhere", tree + "/link");

  const CommandResult r = Convert(Args("-r " + ShellQuote(tree)));
  // The JPEG is skipped, and one skipped source is enough for status 1 although the four bitmaps
  // convert.
  EXPECT_EQ(r.exit_code, 1);
  // The lines come in path order, not in the order the files were created: one, top.bmp, two/deep,
  // two/x.bmp. Comparing them as one string makes that order part of the test.
  EXPECT_EQ(r.out, "converted " + one + " -> " + out_ + "/one/x.pcx (6x4)\n" + "converted " + tree +
                       "/top.bmp -> " + out_ + "/top.pcx (6x4)\n" + "converted " + tree +
                       "/two/deep/y.bmp -> " + out_ + "/two/deep/y.pcx (6x4)\n" + "converted " +
                       two + " -> " + out_ + "/two/x.pcx (5x3)\n");
  // An image not read is listed with what it is; a file that is no image is
  // only counted, and listed with -v.
  const std::string jpeg = "skipped " + tree +
                           "/docs/photo.jpg: a JPEG image: not read (lossy: its colours cannot "
                           "match a palette exactly)\n";
  EXPECT_EQ(r.err, jpeg);
  // Run without Convert because the count of passed-over files is in the summary line. It is 1,
  // the text file; the JPEG counts as skipped.
  const CommandResult summary = RunConverter(Args("-r " + ShellQuote(tree)));
  EXPECT_NE(summary.err.find(", 1 other file passed over, "), std::string::npos) << summary.err;
  const CommandResult listed = Convert(Args("-v -r " + ShellQuote(tree)));
  EXPECT_NE(listed.err.find(jpeg), std::string::npos) << listed.err;
  EXPECT_NE(listed.err.find("passed over " + tree +
                            "/docs/readme.txt: not an image of a kind this program reads\n"),
            std::string::npos)
      << listed.err;
  // Named on the command line, it is reported as any source is.
  const CommandResult named = Convert(Args(ShellQuote(tree + "/docs/readme.txt")));
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_EQ(named.err,
            "skipped " + tree + "/docs/readme.txt: not an image of a kind this program reads\n");
  // Without --act-order the colours of the fixture's palette file are used in reverse, so the
  // expected palette has to be reversed too.
  const Palette working = Reversed(DistinctPalette());
  // Both sources are called x.bmp but differ in size, 6x4 and 5x3, so outputs that were swapped or
  // overwrote one another would not match.
  EXPECT_EQ(ReadFileBytes(out_ + "/one/x.pcx"), EngineOutput(one, working));
  EXPECT_EQ(ReadFileBytes(out_ + "/two/x.pcx"), EngineOutput(two, working));
  EXPECT_FALSE(fs::exists(out_ + "/docs"));  // no folder for a tree's other files
  EXPECT_FALSE(fs::exists(out_ + "/link"));  // a linked folder inside is not followed

  // The readers' lines of a source in a new sub-folder are shown once.
  Write("pngs/sub/p.png", MakePng({.width = 1, .height = 1, .samples = {1, 254, 7}}));
  const CommandResult verbose = Convert(Args("-v -r " + ShellQuote(dir_.File("pngs"))));
  EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
  ASSERT_NE(verbose.out.find("PNGHEADER"), std::string::npos) << verbose.out;
  // The first and the last occurrence are at the same place, so the line appears exactly once.
  EXPECT_EQ(verbose.out.find("PNGHEADER"), verbose.out.rfind("PNGHEADER")) << verbose.out;

  // Given itself, a linked folder is walked.
  fs::remove_all(out_);
  const CommandResult linked = Convert(Args("-r " + ShellQuote(tree + "/link")));
  EXPECT_EQ(linked.exit_code, 0) << linked.err;
  // Paths are kept relative to the folder named on the command line, here the link, so z.pcx lands
  // directly in the output folder, and the message keeps the link's name rather than its target's.
  EXPECT_EQ(linked.out, "converted " + tree + "/link/z.bmp -> " + out_ + "/z.pcx (6x4)\n");
}

// A file where a source's sub-folder of the output folder would go: that
// source is skipped with the reason, the report says so, the walk goes on.
TEST_F(CliConventionsTest, ASubfolderThatCannotBeCreatedSkipsItsSources) {
  const std::string tree = dir_.File("tree");
  const std::string top = Write("tree/top.bmp", Picture(1));
  const std::string low = Write("tree/sub/low.bmp", Picture(2));
  // Writing this file also creates the output folder, so only the sub-folder is blocked and
  // top.bmp can still be converted.
  Write("out/sub", Text("a file"));
  const std::string report = dir_.File("r.json");
  const CommandResult r =
      Convert(Args("-r --report " + ShellQuote(report) + " " + ShellQuote(tree)));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "converted " + top + " -> " + out_ + "/top.pcx (6x4)\n");
  const std::string reason = "cannot create folder " + out_ + "/sub: " + std::strerror(ENOTDIR);
  EXPECT_EQ(r.err, "skipped " + low + ": " + reason + "\n");
  const nlohmann::json j = nlohmann::json::parse(ReadFileBytes(report));
  // Stops the test here if the count is wrong, since indexing a constant JSON array past its end
  // is undefined.
  ASSERT_EQ(j["sources"].size(), 2u);
  // Entry 0 is sub/low.bmp, which sorts before top.bmp.
  EXPECT_EQ(j["sources"][0]["status"], "skipped");
  EXPECT_EQ(j["sources"][0]["reason"], reason);
  EXPECT_EQ(j["totals"]["skipped"], 1);
  // The file in the way must be left as it was, not replaced by a folder.
  EXPECT_EQ(ReadFileBytes(out_ + "/sub"), Text("a file"));
}

TEST_F(CliConventionsTest, UnlistableSubfolderIsSkippedAndTheWalkGoesOn) {
  const std::string tree = dir_.File("tree");
  Write("tree/a/locked/x.bmp", Picture(1));
  const std::string b = Write("tree/b.bmp", Picture(2));
  // Root lists any folder: then the converter runs as nobody.
  std::string as_user;
  if (geteuid() == 0) {
    // Without setpriv a test started as root cannot drop its rights, and root would list the
    // locked folder anyway, so the test is skipped rather than failed.
    if (RunCommand("command -v setpriv").exit_code != 0) GTEST_SKIP() << "needs setpriv as root";
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // The other user must be able to pass through these folders and to create the output folder in
    // the temporary one. The locked folder is left out on purpose.
    for (const fs::path& p : {dir_.path(), fs::path(tree), fs::path(tree) / "a"}) {
      fs::permissions(p, fs::perms::all);
    }
    fs::permissions(palette_, fs::perms::all);
    fs::permissions(b, fs::perms::all);
  }
  // Done last, because the picture inside had to be written first.
  fs::permissions(tree + "/a/locked", fs::perms::none);
  const CommandResult r = Convert(Args("-r " + ShellQuote(tree)), as_user);
  EXPECT_EQ(r.exit_code, 1);
  // The folder itself is reported, once, since its contents cannot be known. b.bmp comes after it
  // in the walk, so its conversion shows that the walk went on.
  EXPECT_EQ(r.err, "skipped " + tree + "/a/locked: cannot list folder: Permission denied\n");
  EXPECT_EQ(r.out, "converted " + b + " -> " + out_ + "/b.pcx (6x4)\n");
}

TEST_F(CliConventionsTest, AnEmptyBatchIsAnErrorAndCreatesNothing) {
  fs::create_directories(dir_.path() / "empty");
  fs::create_directories(dir_.path() / "folders" / "sub" / "deeper");
  struct Case {
    const char* name;
    std::string arguments;
  };
  // The second case has folders but no -r, so they are not entered; the third walks them and finds
  // no file at any depth.
  const Case cases[] = {
      {"an empty folder", ShellQuote(dir_.File("empty"))},
      {"only sub-folders", ShellQuote(dir_.File("folders"))},
      {"a tree of empty folders", "-r " + ShellQuote(dir_.File("folders"))},
  };
  for (const Case& c : cases) {
    const CommandResult r = Convert(Args(c.arguments));
    EXPECT_EQ(r.exit_code, 2) << c.name;
    // The arguments are well formed here, so the message does not point to --help.
    EXPECT_EQ(r.err, "quorvane-convert: no source files found\n") << c.name;
    EXPECT_FALSE(fs::exists(out_)) << c.name;
  }
}

TEST_F(CliConventionsTest, NoClobberKeepsOutputsFromBeforeTheRun) {
  const std::string a = Write("a.bmp", Picture(1));
  const std::string b = Write("b.bmp", Picture(2));
  // Sources named directly do not keep their folder, so both files called p.bmp are written to the
  // same p.pcx.
  const std::string p1 = Write("one/p.bmp", Picture(3));
  const std::string p2 = Write("two/p.bmp", Picture(4, 3, 3));
  const Bytes old = Text("an earlier a.pcx");
  fs::create_directories(out_);
  // Text that no conversion could produce, so any overwrite shows when the file is read back.
  WriteFileBytes(out_ + "/a.pcx", old);
  const std::string sources =
      ShellQuote(a) + " " + ShellQuote(b) + " " + ShellQuote(p1) + " " + ShellQuote(p2);

  const CommandResult r = Convert(Args("-n " + sources));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "converted " + b + " -> " + out_ + "/b.pcx (6x4)\n" + "converted " + p1 +
                       " -> " + out_ + "/p.pcx (6x4)\n" + "converted " + p2 + " -> " + out_ +
                       "/p.pcx (3x3)\n");
  // The file written earlier in this run follows the usual rule.
  EXPECT_EQ(r.err, "skipped " + a + ": output exists\n" + "note: " + out_ +
                       "/p.pcx replaces the output written from " + p1 + "\n");
  EXPECT_EQ(ReadFileBytes(out_ + "/a.pcx"), old);
  const Palette working = Reversed(DistinctPalette());
  const Bytes p_output = EngineOutput(p2, working);
  EXPECT_EQ(ReadFileBytes(out_ + "/p.pcx"), p_output);

  // Run again: everything exists now.
  const CommandResult again = Convert(Args("-n " + sources));
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "");
  // Now p.pcx dates from an earlier run, so both p sources are skipped and there is no note about
  // replacing.
  EXPECT_EQ(again.err, "skipped " + a + ": output exists\n" + "skipped " + b + ": output exists\n" +
                           "skipped " + p1 + ": output exists\n" + "skipped " + p2 +
                           ": output exists\n");
  EXPECT_EQ(ReadFileBytes(out_ + "/p.pcx"), p_output);

  // A dry run keeps to -n as the run does: it says the same.
  const CommandResult dry = Convert(Args("--dry-run -n " + sources));
  EXPECT_EQ(dry.exit_code, again.exit_code);
  EXPECT_EQ(dry.out, again.out);
  EXPECT_EQ(dry.err, again.err);
}

TEST_F(CliConventionsTest, DryRunSaysWhatAWriteWouldDoAndCreatesNothing) {
  const std::string tree = dir_.File("tree");
  Write("tree/a.bmp", Picture(1));
  Write("tree/sub/b.bmp", Picture(2, 7, 2));
  Write("tree/sub/c.bmp", Picture(3));
  // Shares its base name with c.bmp, so both go to sub/c.pcx and the run has a replacement to
  // announce.
  Write("tree/sub/c.png", MakePng({.width = 1, .height = 1, .samples = {1, 254, 7}}));
  Write("tree/junk.bin", Text("junk"));
  Write("tree/photo.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0});
  const std::string arguments = Args("-r -c " + ShellQuote(tree));

  const CommandResult dry = Convert("--dry-run " + arguments);
  // Has to be checked before the real run below, which creates the folder.
  EXPECT_FALSE(fs::exists(out_));
  const CommandResult real = Convert(arguments);
  ASSERT_EQ(real.exit_code, 1) << real.err;
  EXPECT_EQ(dry.exit_code, real.exit_code);
  std::string expected_out = real.out;
  // Turns the real run's lines into the dry run's wording. "converted " has 10 characters and its
  // replacement 14, so the search resumes just past the inserted text.
  for (std::size_t at = 0; (at = expected_out.find("converted ", at)) != std::string::npos;) {
    expected_out.replace(at, 10, "would convert ");
    at += 14;
  }
  EXPECT_EQ(dry.out, expected_out);
  std::string expected_err = real.err;
  const std::size_t replaces = expected_err.find(" replaces ");
  ASSERT_NE(replaces, std::string::npos) << real.err;  // sub/c.png replaces sub/c.bmp's
  // Rewrites the first match only, which is enough because this tree has one collision; a second
  // one would need a loop like the one above.
  expected_err.replace(replaces, 10, " would replace ");
  EXPECT_EQ(dry.err, expected_err);

  // An output folder it could never make is still an error.
  const std::string blocker = Write("blocker", Text("a file"));
  const CommandResult blocked = Convert("--dry-run -p " + ShellQuote(palette_) + " -o " +
                                        ShellQuote(blocker) + " " + ShellQuote(tree + "/a.bmp"));
  EXPECT_EQ(blocked.exit_code, 2);
  EXPECT_EQ(blocked.err,
            "quorvane-convert: cannot use output folder " + blocker + ": not a folder\n");
}

TEST_F(CliConventionsTest, EachPaletteKindGivesTheOutputsItsRuleSays) {
  const Palette own = Reversed(DistinctPalette());  // any 256 distinct colours
  std::vector<Rgb> own_entries;
  // A palette is a flat run of bytes, three to a colour, so entry i starts at 3 * i.
  for (int i = 0; i < 256; ++i) own_entries.push_back({own[3 * i], own[3 * i + 1], own[3 * i + 2]});
  const std::vector<Rgb> text3 = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  struct Case {
    const char* name;
    const char* option;
    Bytes file;
    Palette working;
    const char* verbose;
  };
  // Each row pairs a palette file with the 256-colour table it must lead to. The 772-byte files
  // state 16 colours and transparent index 3, yet the whole table is expected; those numbers show
  // up only in the verbose line. The BMP and PNG declare 3 of their colours, so just the first
  // three count.
  const Case cases[] = {
      {"772-byte ACT", "-p", Act772(16, 3), Reversed(DistinctPalette()),
       "772-byte ACT read reversed, 16 colours, transparent index 3"},
      {"768-byte ACT forward", "--act-order forward -p", Act768(), DistinctPalette(),
       "768-byte ACT read forward, 256 colours"},
      {"772-byte ACT forward", "--act-order=forward -p", Act772(16, 3), DistinctPalette(),
       "772-byte ACT read forward, 16 colours, transparent index 3"},
      {"768-byte ACT reversed", "--act-order reversed -p", Act768(), Reversed(DistinctPalette()),
       "768-byte ACT read reversed, 256 colours"},
      {"GIMP palette", "-p", Text("GIMP Palette\nName: t\n10 20 30 a\n40 50 60 b\n70 80 90 c\n"),
       Ordered(text3), "GIMP palette, 3 colours"},
      {"JASC-PAL", "-p", Text("JASC-PAL\r\n0100\r\n3\r\n10 20 30\r\n40 50 60\r\n70 80 90\r\n"),
       Ordered(text3), "JASC-PAL palette, 3 colours"},
      {"indexed PCX", "--palette-from", MakePcx8(1, 1, Bytes{0}, own), own,
       "indexed PCX, 256 colours"},
      {"indexed BMP", "--palette-from",
       MakeBmp({.width = 1, .height = 1, .bits = 8, .pixels = {0}, .palette = own, .clr_used = 3}),
       Ordered({own_entries.begin(), own_entries.begin() + 3}), "indexed BMP, 3 colours"},
      {"indexed PNG", "--palette-from",
       MakePng({.width = 1,
                .height = 1,
                .color_type = 3,
                .samples = {0},
                .palette = own,
                .palette_entries = 3}),
       Ordered({own_entries.begin(), own_entries.begin() + 3}), "indexed PNG, 3 colours"},
  };
  for (const Case& c : cases) {
    // The name is the same for all kinds, so the kind has to be recognised from the content and
    // not from an extension.
    const std::string palette = Write("palette.bin", c.file);
    // Entries 1 and 2, entry 0's colour, and a colour none of the palettes has.
    const Palette& w = c.working;
    const std::string source = Write(
        "source.bmp",
        MakeBmp({.width = 4,
                 .height = 1,
                 .pixels = {w[3], w[4], w[5], w[6], w[7], w[8], w[0], w[1], w[2], 1, 2, 250}}));
    fs::remove_all(out_);
    const CommandResult r = Convert(std::string(c.option) + " " + ShellQuote(palette) + " -o " +
                                    ShellQuote(out_) + " -v " + ShellQuote(source));
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    // The fourth pixel is 1, 2, 250, which is #0102FA in hexadecimal. It is the only unmatched one
    // and lies in column 3 of row 0, hence "1 pixel" and "3,0".
    EXPECT_EQ(r.err, "palette " + palette + ": " + c.verbose + "\n" + "warning: " + source +
                         ": 1 pixel in 1 colour not in the palette, most #0102FA (1 pixel, "
                         "first at 3,0)\n")
        << c.name;
    const Bytes output = ReadFileBytes(out_ + "/source.pcx");
    EXPECT_EQ(output, EngineOutput(source, c.working)) << c.name;
    // The row of indices 1, 2, 0, 0 run-length encoded, then the palette itself.
    ASSERT_GE(output.size(), 128u + 4 + 769) << c.name;
    // The data follows the 128-byte header. Indices 1 and 2 stand for themselves; the two zeros,
    // one for entry 0's own colour and one for the unmatched pixel, become a run: 0xC0 plus the
    // length 2 is 0xC2, followed by the value 0.
    EXPECT_EQ(Bytes(output.begin() + 128, output.begin() + 132), (Bytes{1, 2, 0xC2, 0})) << c.name;
    EXPECT_EQ(Bytes(output.end() - 768, output.end()), Bytes(w.begin(), w.end())) << c.name;
  }
}

TEST_F(CliConventionsTest, MalformedPaletteFilesStopTheRunWithTheirFault) {
  const std::string src = ShellQuote(Write("a.bmp", Picture(1)));
  Bytes no_trailer = MakePcx8(1, 1, Bytes{0}, DistinctPalette());
  // Cuts off the 768 palette bytes and the marker byte before them, leaving a PCX whose pixels are
  // complete.
  no_trailer.resize(no_trailer.size() - 769);
  struct Case {
    const char* option;
    Bytes file;
    std::string error;
  };
  const Case cases[] = {
      {"-p", Act772(300, 0xFFFF), "byte 768: colour count 300 is above 256"},
      {"-p", Text("GIMP Palette\n1 2 3\n4 5\n"),
       "line 3: expected a blue value, found the end of the line"},
      {"-p", Text("JASC-PAL\n0100\n2\n1 2 3\n"),
       "line 5: the file ends after 1 of the 2 colours announced on line 3"},
      {"-p", Text("RIFF palette"), "12 bytes: not a palette"},
      {"--palette-from", no_trailer, "no 256-colour palette"},
      {"--palette-from", MakeBmp({.width = 1, .height = 1, .pixels = {1, 2, 3}}),
       "a 24-bit BMP holds red, green and blue, not a palette"},
      {"--palette-from", MakeSmallPng(6, 8), "a PNG of colour type 6"},
  };
  for (const Case& c : cases) {
    const std::string palette = Write("bad.pal", c.file);
    const CommandResult r = Convert(std::string(c.option) + " " + ShellQuote(palette) + " -o " +
                                    ShellQuote(out_) + " " + src);
    EXPECT_EQ(r.exit_code, 2) << c.error;
    // Only the start is compared, so the message may go on to add advice after the fault.
    EXPECT_EQ(r.err.rfind("quorvane-convert: " + palette + ": " + c.error, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    // The palette is read before the output folder is made, so a bad one leaves nothing behind.
    EXPECT_FALSE(fs::exists(out_)) << c.error;
  }
}

}  // namespace
