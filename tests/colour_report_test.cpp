// What quorvane-convert says about colours and crops: the unmatched-colour
// warnings, --strict, crop boxes, the summary line, --report and
// --mark-unmatched, checked against pictures with known misses and boxes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/png/png_reader.h"
#include "testing/cli_fixture.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The palette file is DistinctPalette: file entry k is (k, 255 - k, 7k & 255),
// so working index 0 (the file's last entry) is #FF00F9. None of these is in it.
constexpr Rgb kOffRed = {250, 1, 1};
constexpr Rgb kOffGreen = {0, 254, 0};
constexpr Rgb kBackground = {255, 0, 249};

Rgb Entry(int k) {
  const Palette p = DistinctPalette();
  return {p[3 * k], p[3 * k + 1], p[3 * k + 2]};
}

// An RGB picture of one colour with some pixels set.
struct Canvas {
  int width, height;
  std::vector<Rgb> pixels;
  Canvas(int w, int h, Rgb fill) : width(w), height(h), pixels(w * h, fill) {}
  Canvas& Set(int x, int y, Rgb c) {
    pixels[y * width + x] = c;
    return *this;
  }
  Bytes RgbBytes() const {
    Bytes out;
    for (const Rgb& c : pixels) out.insert(out.end(), {c.r, c.g, c.b});
    return out;
  }
  Bytes Bmp() const { return MakeBmp({.width = width, .height = height, .pixels = RgbBytes()}); }
  Bytes Png() const {
    return MakePng({.width = width, .height = height, .color_type = 2, .samples = RgbBytes()});
  }
};

class ColourReportTest : public CliFixture {
 protected:
  // A run with the palette (palette_ unless given) and the output folder, its
  // summary line kept.
  CommandResult Convert(const std::string& rest, const std::string& palette = "") const {
    return RunConverter("-p " + ShellQuote(palette.empty() ? palette_ : palette) + " -o " +
                        ShellQuote(out_) + " " + rest);
  }

  static std::string Quoted(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& p : paths) text += " " + ShellQuote(p);
    return text;
  }

  // Runs the JSON Schema in docs/ over a report file; empty when it validates.
  static std::string SchemaErrors(const std::string& report) {
    const CommandResult r = RunCommand(
        "python3 -c 'import json, sys, jsonschema; "
        "jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])), "
        "cls=jsonschema.Draft202012Validator)' " +
        ShellQuote(report) + " " +
        ShellQuote(std::string(QUORVANE_SOURCE_DIR) + "/docs/report.schema.json") + " 2>&1");
    return r.exit_code == 0 ? "" : r.out + r.err;
  }
};

TEST_F(ColourReportTest, WarningsCropBoxesAndSummary) {
  // The sprite that became one background pixel without a word.
  const std::string offred = Write("offred.png", Canvas(32, 32, kOffRed).Png());
  // Index 0's colour all round (matched, cropped away), content from (3,1) to
  // (5,4), and one miss outside it.
  const std::string sprite = Write(
      "sprite.bmp",
      Canvas(8, 6, kBackground).Set(3, 1, Entry(10)).Set(5, 4, Entry(20)).Set(1, 2, kOffRed).Bmp());
  // 16 bits: matched by the high byte whatever the low one holds; alpha is
  // not looked at.
  const Rgb e = Entry(30);
  Bytes deep;
  for (int i = 0; i < 4; ++i) {
    const Rgb c = i == 2 ? kOffGreen : e;
    deep.insert(deep.end(), {c.r, 0x5A, c.g, 0xFF, c.b, static_cast<std::uint8_t>(i)});
  }
  const std::string png16 =
      Write("deep.png",
            MakePng({.width = 2, .height = 2, .color_type = 2, .bit_depth = 16, .samples = deep}));
  const Bytes rgba = {e.r,         e.g, e.b,         0,           kOffGreen.r, kOffGreen.g,
                      kOffGreen.b, 255, kOffGreen.r, kOffGreen.g, kOffGreen.b, 7};
  const std::string png_alpha =
      Write("alpha.png", MakePng({.width = 3, .height = 1, .color_type = 6, .samples = rgba}));

  const CommandResult r = Convert("-c" + Quoted({offred, sprite, png16, png_alpha}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "converted " + offred + " -> " + out_ +
                       "/offred.pcx (1x1, cropped from 32x32 at 0,0)\n"
                       "converted " +
                       sprite + " -> " + out_ +
                       "/sprite.pcx (3x4, cropped from 8x6 at 3,1)\n"
                       "converted " +
                       png16 + " -> " + out_ +
                       "/deep.pcx (2x2, cropped from 2x2 at 0,0)\n"
                       "converted " +
                       png_alpha + " -> " + out_ + "/alpha.pcx (1x1, cropped from 3x1 at 0,0)\n");
  const std::string want_warnings =
      "warning: " + offred +
      ": 1024 pixels in 1 colour not in the palette, most #FA0101 (1024 pixels, first at 0,0)\n"
      "warning: " +
      sprite +
      ": 1 pixel in 1 colour not in the palette, most #FA0101 (1 pixel, first at 1,2)\n"
      "warning: " +
      png16 +
      ": 1 pixel in 1 colour not in the palette, most #00FE00 (1 pixel, first at 0,1)\n"
      "warning: " +
      png_alpha +
      ": 2 pixels in 1 colour not in the palette, most #00FE00 (2 pixels, first at 1,0)\n";
  EXPECT_EQ(r.err.substr(0, want_warnings.size()), want_warnings);
  // The summary, its time as seconds with two decimals.
  const std::string summary = r.err.substr(want_warnings.size());
  const std::string counts = "summary: 4 converted, 0 skipped, 1028 unmatched pixels, ";
  ASSERT_EQ(summary.substr(0, counts.size()), counts) << r.err;
  const std::string time = summary.substr(counts.size());
  EXPECT_TRUE(time.size() >= 7 && time.compare(time.size() - 3, 3, " s\n") == 0 &&
              time[time.size() - 6] == '.' &&
              time.find_first_not_of("0123456789.") == time.size() - 3)
      << time;

  // Quiet: no warnings, no summary.
  const CommandResult quiet = Convert("-q -c" + Quoted({offred}));
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
}

TEST_F(ColourReportTest, StrictWritesNothingForASourceWithOneMiss) {
  const std::string miss = Write("miss.bmp", Canvas(4, 3, Entry(5)).Set(2, 1, kOffRed).Bmp());
  const std::string clean = Write("clean.bmp", Canvas(4, 3, Entry(6)).Bmp());
  const CommandResult r = Convert("-q --strict" + Quoted({miss, clean}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "skipped " + miss +
                       ": 1 pixel in 1 colour not in the palette, most #FA0101 (1 pixel, first "
                       "at 2,1)\n");
  EXPECT_FALSE(fs::exists(out_ + "/miss.pcx"));
  EXPECT_TRUE(fs::exists(out_ + "/clean.pcx"));
}

// A quiet run counts only for what shows the count: the same outputs as a
// counting run, and a report still holds every miss.
TEST_F(ColourReportTest, QuietRunsCountForTheReportAndWriteTheSameOutputs) {
  const std::string miss = Write("miss.bmp", Canvas(4, 3, Entry(5)).Set(2, 1, kOffRed).Bmp());
  const CommandResult counting = Convert(Quoted({miss}));
  ASSERT_EQ(counting.exit_code, 0);
  const Bytes counted = ReadFileBytes(out_ + "/miss.pcx");
  fs::remove(out_ + "/miss.pcx");
  const CommandResult quiet = Convert("-q" + Quoted({miss}));
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  EXPECT_EQ(ReadFileBytes(out_ + "/miss.pcx"), counted);
  const std::string report_path = dir_.File("quiet.json");
  ASSERT_EQ(Convert("-q --report " + ShellQuote(report_path) + Quoted({miss})).exit_code, 0);
  const Json report = Json::parse(ReadFileBytes(report_path));
  EXPECT_EQ(report["totals"]["unmatched_pixels"], 1);
  EXPECT_EQ(report["sources"][0]["unmatched"]["pixels"], 1);
}

TEST_F(ColourReportTest, MarkedPicturesShowTheMissesAndOutputsStayTheSame) {
  // An indexed source whose own palette holds two colours the working palette
  // lacks (entries 1 and 3) and index 0's colour (entry 2, matched).
  Palette own{};
  const Rgb own_colours[] = {Entry(40), kOffRed, kBackground, kOffGreen};
  for (int i = 0; i < 4; ++i) {
    own[3 * i] = own_colours[i].r, own[3 * i + 1] = own_colours[i].g,
            own[3 * i + 2] = own_colours[i].b;
  }
  const Bytes indices = {0, 1, 2, 3, 3, 0};  // 3 x 2
  const std::string indexed =
      Write("indexed.bmp",
            MakeBmp({.width = 3, .height = 2, .bits = 8, .pixels = indices, .palette = own}));
  const std::string clean = Write("clean.png", Canvas(2, 2, Entry(7)).Png());

  const std::string plain_out = dir_.File("plain");
  const std::string sources = Quoted({indexed, clean});
  const CommandResult plain =
      RunCommand(std::string(QUORVANE_CONVERT_PATH) + " -c -p " + ShellQuote(palette_) + " -o " +
                 ShellQuote(plain_out) + sources);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  const std::string marks = dir_.File("marks");
  const CommandResult r = Convert("-c --report " + ShellQuote(dir_.File("r.json")) +
                                  " --mark-unmatched " + ShellQuote(marks) + sources);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("3 pixels in 2 colours not in the palette, most #00FE00 (2 pixels, first "
                       "at 0,1)"),
            std::string::npos)
      << r.err;

  for (const char* name : {"indexed.pcx", "clean.pcx"}) {
    EXPECT_EQ(ReadFileBytes(out_ + "/" + name), ReadFileBytes(plain_out + "/" + name)) << name;
  }
  EXPECT_FALSE(fs::exists(marks + "/clean.unmatched.png"));
  SourceReader mark = ReaderFromBytes(ReadFileBytes(marks + "/indexed.unmatched.png"));
  const PixelBuffer got = DecodePng(mark);
  Bytes want;
  for (std::uint8_t index : indices) {
    const Rgb c = own_colours[index];
    if (index == 1 || index == 3) {
      want.insert(want.end(), {c.r, c.g, c.b});
    } else {
      want.insert(want.end(), {static_cast<std::uint8_t>(192 + c.r / 4),
                               static_cast<std::uint8_t>(192 + c.g / 4),
                               static_cast<std::uint8_t>(192 + c.b / 4)});
    }
  }
  EXPECT_EQ(Bytes(got.begin(), got.end()), want);
  const Json report = Json::parse(ReadFileBytes(dir_.File("r.json")));
  EXPECT_EQ(report["sources"][0]["unmatched_picture"], marks + "/indexed.unmatched.png");
  EXPECT_FALSE(report["sources"][1].contains("unmatched_picture"));
}

// A picture of misses that cannot be put in place fails its source in part:
// the output is written, the run ends with 1, and no temporary stays.
TEST_F(ColourReportTest, AMarkedPictureThatCannotBeWrittenLeavesNothingBehind) {
  const std::string src = Write("a.bmp", Canvas(2, 1, Entry(2)).Set(1, 0, kOffRed).Bmp());
  const std::string marks = dir_.File("marks");
  fs::create_directories(marks + "/a.unmatched.png/inside");
  const CommandResult r = Convert("--mark-unmatched " + ShellQuote(marks) + Quoted({src}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("quorvane-convert: cannot write " + marks + "/a.unmatched.png\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(out_ + "/a.pcx"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(marks)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"a.unmatched.png"});
}

// With -f png the report, the marks and --strict go by the PNG output's name.
TEST_F(ColourReportTest, ReportAndMarksOfPngOutputsNameThem) {
  const std::string missed = Write("missed.bmp", Canvas(2, 2, Entry(3)).Set(1, 1, kOffRed).Bmp());
  const std::string clean = Write("clean.bmp", Canvas(2, 2, Entry(5)).Bmp());
  const std::string marks = dir_.File("marks");
  const std::string report_path = dir_.File("r.json");
  const CommandResult r =
      Convert("-f png --transparent --report " + ShellQuote(report_path) + " --mark-unmatched " +
              ShellQuote(marks) + Quoted({missed, clean}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(SchemaErrors(report_path), "");
  const Json j = Json::parse(ReadFileBytes(report_path));
  EXPECT_EQ(j["output_format"], "png");
  EXPECT_EQ(j["sources"][0]["output"], out_ + "/missed.png");
  EXPECT_EQ(j["sources"][0]["unmatched_picture"], marks + "/missed.unmatched.png");
  EXPECT_EQ(j["sources"][1]["output"], out_ + "/clean.png");
  EXPECT_TRUE(fs::exists(marks + "/missed.unmatched.png"));
  EXPECT_FALSE(fs::exists(out_ + "/missed.pcx"));

  // --strict refuses the source with a miss and leaves no PNG for it.
  fs::remove_all(out_);
  const CommandResult strict = Convert("-f png --strict" + Quoted({missed, clean}));
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_FALSE(fs::exists(out_ + "/missed.png"));
  EXPECT_TRUE(fs::exists(out_ + "/clean.png"));
}

TEST_F(ColourReportTest, MarkedPicturesOfATreeGoIntoTheOutputsSubfolders) {
  Write("tree/top.bmp", Canvas(2, 1, Entry(2)).Set(1, 0, kOffRed).Bmp());
  Write("tree/deep/er/low.bmp", Canvas(2, 1, Entry(2)).Set(0, 0, kOffRed).Bmp());
  Write("tree/deep/clean.bmp", Canvas(2, 1, Entry(2)).Bmp());
  const std::string marks = dir_.File("marks");
  const CommandResult r =
      Convert("-r --mark-unmatched " + ShellQuote(marks) + Quoted({dir_.File("tree")}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(out_ + "/deep/er/low.pcx"));
  EXPECT_TRUE(fs::exists(marks + "/top.unmatched.png"));
  EXPECT_TRUE(fs::exists(marks + "/deep/er/low.unmatched.png"));
  EXPECT_FALSE(fs::exists(marks + "/deep/clean.unmatched.png"));

  // A dry run writes no pictures.
  fs::remove_all(marks);
  EXPECT_EQ(
      Convert("--dry-run -r --mark-unmatched " + ShellQuote(marks) + Quoted({dir_.File("tree")}))
          .exit_code,
      0);
  EXPECT_FALSE(fs::exists(marks));
}

TEST_F(ColourReportTest, ReportOfAMixedBatchValidatesAndSaysWhatHappened) {
  const std::string cropped =
      Write("a.bmp", Canvas(6, 5, kBackground).Set(1, 2, Entry(3)).Set(4, 3, Entry(4)).Bmp());
  const std::string first = Write("one/x.png", Canvas(2, 2, Entry(8)).Png());
  const std::string second = Write("two/x.png", Canvas(3, 1, Entry(9)).Png());
  const std::string junk = Write("notes.txt", Bytes{'h', 'i'});
  // Ties: #FA0101 and #00FE00 both twice, #00FE00 first; then one more colour.
  const std::string misses = Write("m.bmp", Canvas(4, 2, Entry(1))
                                                .Set(1, 0, kOffGreen)
                                                .Set(2, 0, kOffRed)
                                                .Set(3, 0, kOffRed)
                                                .Set(0, 1, Rgb{1, 2, 3})
                                                .Set(3, 1, kOffGreen)
                                                .Bmp());
  const std::string missing = dir_.File("missing.pcx");
  // A folder: a GIF of two images, a JPEG, and a file that is no image.
  GifLayout gif;
  const Rgb a = Entry(5);
  const Rgb b = Entry(6);
  gif.global_table = {a.r, a.g, a.b, b.r, b.g, b.b};
  GifImage image;
  image.width = 2;
  image.height = 1;
  image.indices = {0, 1};
  image.code_size = 2;
  gif.images = {image, image};
  Write("more/g.gif", MakeGif(gif));
  Write("more/b.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0});
  Write("more/c.txt", Bytes{'n', 'o'});
  const std::string folder = dir_.File("more");
  const std::string report_path = dir_.File("report.json");
  const CommandResult r = Convert("-c --strict --report " + ShellQuote(report_path) +
                                  Quoted({cropped, first, junk, second, misses, missing, folder}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(SchemaErrors(report_path), "");

  const Json j = Json::parse(ReadFileBytes(report_path));
  EXPECT_EQ(j["version"], "0.63");
  EXPECT_EQ(j["palette"]["path"], palette_);
  EXPECT_EQ(j["palette"]["kind"], "768-byte ACT");
  EXPECT_EQ(j["palette"]["order"], "reversed");
  EXPECT_EQ(j["palette"]["duplicates"], Json::array());
  const Json& s = j["sources"];
  ASSERT_EQ(s.size(), 9u);
  EXPECT_EQ(s[0]["status"], "converted");
  EXPECT_EQ(s[0]["format"], "bmp-24");
  EXPECT_EQ(s[0]["crop"], Json::parse(R"({"left": 1, "top": 2, "width": 4, "height": 2})"));
  EXPECT_EQ(s[0]["output_width"], 4);
  EXPECT_EQ(s[0]["output"], out_ + "/a.pcx");
  EXPECT_EQ(s[1]["status"], "replaced");
  EXPECT_EQ(s[1]["format"], "png-rgb");
  EXPECT_EQ(s[2]["status"], "skipped");
  EXPECT_EQ(s[2]["reason"], "not an image of a kind this program reads");
  EXPECT_FALSE(s[2].contains("format"));
  EXPECT_EQ(s[3]["status"], "converted");
  EXPECT_EQ(s[3]["output"], out_ + "/x.pcx");
  EXPECT_EQ(s[4]["status"], "skipped");
  EXPECT_EQ(s[4]["width"], 4);
  EXPECT_FALSE(s[4].contains("output"));
  EXPECT_EQ(s[4]["unmatched"], Json::parse(R"({"pixels": 5, "colours": 3, "listed": [
      {"colour": "#00FE00", "pixels": 2, "first": [1, 0]},
      {"colour": "#FA0101", "pixels": 2, "first": [2, 0]},
      {"colour": "#010203", "pixels": 1, "first": [0, 1]}]})"));
  EXPECT_EQ(s[5]["reason"], "cannot open: No such file or directory");
  EXPECT_EQ(s[8]["status"], "converted");
  EXPECT_EQ(s[8]["format"], "gif");
  EXPECT_EQ(s[8]["images"], 2);
  EXPECT_NE(r.out.find("g.pcx (2x1, cropped from 2x1 at 0,0, first of 2 images)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(s[6]["status"], "skipped");
  EXPECT_EQ(s[6]["format"], "jpeg");
  EXPECT_EQ(s[6]["reason"],
            "a JPEG image: not read (lossy: its colours cannot match a palette exactly)");
  EXPECT_EQ(s[7], (Json{{"source", folder + "/c.txt"}, {"status", "passed_over"}}));
  EXPECT_EQ(j["totals"]["sources"], 9);
  EXPECT_EQ(j["totals"]["converted"], 3);
  EXPECT_EQ(j["totals"]["replaced"], 1);
  EXPECT_EQ(j["totals"]["skipped"], 4);
  EXPECT_EQ(j["totals"]["passed_over"], 1);
  EXPECT_EQ(j["totals"]["unmatched_pixels"], 5);

  // On standard output the report is all there is; the lines go to standard error.
  fs::remove_all(out_);
  const CommandResult piped = Convert("--report -" + Quoted({cropped, junk}));
  EXPECT_EQ(piped.exit_code, 1);
  const Json p = Json::parse(piped.out);
  EXPECT_EQ(p["sources"].size(), 2u);
  EXPECT_NE(piped.err.find("converted " + cropped), std::string::npos) << piped.err;
  EXPECT_NE(piped.err.find("skipped " + junk), std::string::npos) << piped.err;

  // A report that cannot be written stops the run before anything is converted.
  fs::remove_all(out_);
  const CommandResult nowhere =
      Convert("--report " + ShellQuote(dir_.File("gone/r.json")) + Quoted({cropped}));
  EXPECT_EQ(nowhere.exit_code, 2);
  EXPECT_NE(nowhere.err.find("cannot write report"), std::string::npos) << nowhere.err;
  EXPECT_FALSE(fs::exists(out_ + "/a.pcx"));
}

// Each source whose output a later source writes again is "replaced", not
// only the first: three sources, one output.
TEST_F(ColourReportTest, EverySourceALaterOneOverwritesIsReplaced) {
  const std::string report_path = dir_.File("r.json");
  const std::string one = Write("one/x.png", Canvas(2, 2, Entry(8)).Png());
  const std::string two = Write("two/x.png", Canvas(3, 1, Entry(9)).Png());
  const std::string three = Write("three/x.bmp", Canvas(1, 3, Entry(10)).Bmp());
  const std::string other = Write("y.bmp", Canvas(1, 1, Entry(11)).Bmp());
  const CommandResult r =
      Convert("-j 3 --report " + ShellQuote(report_path) + Quoted({one, two, other, three}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("summary: 2 converted, 2 replaced, 0 skipped, "), std::string::npos)
      << r.err;
  const Json j = Json::parse(ReadFileBytes(report_path));
  std::vector<std::string> statuses;
  for (const Json& s : j["sources"]) statuses.push_back(s["status"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"replaced", "replaced", "converted", "converted"}));
  EXPECT_EQ(j["totals"]["replaced"], 2);
  EXPECT_EQ(j["totals"]["converted"], 2);
}

// Names are bytes: one that is no UTF-8 is given as U+FFFD in the report,
// never dropped, in the palette's path, a source's and an output's.
TEST_F(ColourReportTest, BytesOfANameThatAreNoUtf8AreGivenAsReplacementCharacters) {
  const std::string palette = Write("p\xff.act", Bytes(file_palette_.begin(), file_palette_.end()));
  const std::string source = Write("a\xfe\xff.bmp", Canvas(1, 1, Entry(3)).Bmp());
  const std::string missing = dir_.File("b\x80.png");
  const std::string report_path = dir_.File("r.json");
  const CommandResult r =
      Convert("--report " + ShellQuote(report_path) + Quoted({source, missing}), palette);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const Json j = Json::parse(ReadFileBytes(report_path));
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(j["palette"]["path"], dir_.File("p" + fffd + ".act"));
  EXPECT_EQ(j["sources"][0]["source"], dir_.File("a" + fffd + fffd + ".bmp"));
  EXPECT_EQ(j["sources"][0]["output"], out_ + "/a" + fffd + fffd + ".pcx");
  EXPECT_EQ(j["sources"][1]["source"], dir_.File("b" + fffd + ".png"));
  EXPECT_TRUE(fs::exists(out_ + "/a\xfe\xff.pcx"));
}

// A report whose writing fails at the end (a full disk) fails the run; the
// outputs stay written.
TEST_F(ColourReportTest, AReportThatCannotBeWrittenFailsTheRun) {
  struct stat device {};
  if (stat("/dev/full", &device) != 0 || !S_ISCHR(device.st_mode)) {
    GTEST_SKIP() << "needs /dev/full";
  }
  const std::string src = Write("a.bmp", Canvas(2, 2, Entry(3)).Bmp());
  const CommandResult r = Convert("--report /dev/full" + Quoted({src}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("quorvane-convert: cannot write report /dev/full: "), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "converted " + src + " -> " + out_ + "/a.pcx (2x2)\n");
  EXPECT_TRUE(fs::exists(out_ + "/a.pcx"));
}

// A report given a named pipe or a symbolic link goes where they lead, and
// both stay what they were: renaming a finished report over a pipe, as over
// /dev/null, would put a regular file in its place.
TEST_F(ColourReportTest, ReportThroughAPipeOrALinkLeavesThemInPlace) {
  const std::string src = Write("a.bmp", Canvas(2, 2, Entry(3)).Set(1, 1, kOffRed).Bmp());
  const std::string fifo = dir_.File("report.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader is there before the run (a pipe nobody reads is refused), and
  // the report of one source fits the pipe's buffer. Bounded, so a converter
  // that waits on the pipe fails the test instead of hanging it.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const CommandResult piped = RunCommand("timeout 30 " + std::string(QUORVANE_CONVERT_PATH) +
                                         " -p " + ShellQuote(palette_) + " -o " + ShellQuote(out_) +
                                         " --report " + ShellQuote(fifo) + " " + ShellQuote(src));
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  close(reader);
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_EQ(Json::parse(got)["sources"][0]["unmatched"]["pixels"], 1);

  const std::string target = dir_.File("reports/latest.json");
  fs::create_directories(dir_.File("reports"));
  WriteFileBytes(target, Bytes{'{', '}'});
  const std::string link = dir_.File("latest.json");
  fs::create_symlink(target, link);
  ASSERT_EQ(Convert("--report " + ShellQuote(link) + Quoted({src})).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Json::parse(ReadFileBytes(target))["totals"]["unmatched_pixels"], 1);
}

TEST_F(ColourReportTest, PaletteWarningsAtLoad) {
  const std::string src = Write("a.bmp", Canvas(2, 1, Entry(3)).Bmp());
  // Working index i is file entry 255 - i: entries 250 and 100 copied onto 0
  // and 1 put their colours at indices 5 and 255, and 155 and 254.
  Palette file = DistinctPalette();
  std::copy_n(&file[3 * 250], 3, &file[0]);
  std::copy_n(&file[3 * 100], 3, &file[3]);
  const std::string dup = Write("dup.act", Bytes(file.begin(), file.end()));
  const CommandResult r =
      Convert("--report " + ShellQuote(dir_.File("r.json")) + Quoted({src}), dup);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find("summary: ")),
            "warning: " + dup + ": #FA05D6 stands at indices 5, 255; index 5 is used\n" +
                "warning: " + dup + ": #649BBC stands at indices 155, 254; index 155 is used\n");
  const Json j = Json::parse(ReadFileBytes(dir_.File("r.json")));
  EXPECT_EQ(j["palette"]["duplicates"], Json::parse(R"([
      {"colour": "#FA05D6", "indices": [5, 255]},
      {"colour": "#649BBC", "indices": [155, 254]}])"));
  EXPECT_EQ(SchemaErrors(dir_.File("r.json")), "");

  Bytes six(768);
  for (std::size_t i = 0; i < six.size(); ++i) six[i] = static_cast<std::uint8_t>((i * 5) % 64);
  const CommandResult low = Convert(Quoted({src}), Write("six.act", six));
  EXPECT_NE(low.err.find("looks like a 6-bit palette"), std::string::npos) << low.err;
}

// A 772-byte ACT: all 256 entries count for the duplicate and 6-bit
// warnings, whatever its colour count says, and its transparent index is
// reported as it stands, 0 included.
TEST_F(ColourReportTest, CountedActPalettesAreCheckedWholeAndKeepTheirTransparentIndex) {
  // Working index i is file entry 255 - i. Indices 0 to 15, all the count
  // claims, are 6-bit values; the rest are not, and 100 and 200 are one colour.
  Bytes act;
  for (int k = 0; k < 256; ++k) {
    if (k >= 240) {
      act.insert(act.end(), {static_cast<std::uint8_t>(k - 240), 0, 1});
    } else {
      const int e = k == 155 ? 55 : k;
      act.insert(act.end(),
                 {static_cast<std::uint8_t>(64 + e % 192), static_cast<std::uint8_t>(e), 200});
    }
  }
  act.insert(act.end(), {0, 16, 0, 0});
  const std::string src = Write("a.bmp", Canvas(2, 1, Rgb{74, 10, 200}).Bmp());  // file entry 10
  struct Case {
    std::uint16_t transparent;
    Json reported;
  };
  for (const Case& c : {Case{0, Json(0)}, Case{255, Json(255)}, Case{0xFFFF, Json(nullptr)}}) {
    SCOPED_TRACE(c.transparent);
    act[770] = static_cast<std::uint8_t>(c.transparent >> 8);
    act[771] = static_cast<std::uint8_t>(c.transparent);
    const std::string palette = Write("counted.act", act);
    const std::string report_path = dir_.File("r.json");
    const CommandResult r = Convert("--report " + ShellQuote(report_path) + Quoted({src}), palette);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find("summary: ")),
              "warning: " + palette + ": #7737C8 stands at indices 100, 200; index 100 is used\n");
    const Json j = Json::parse(ReadFileBytes(report_path));
    EXPECT_EQ(j["palette"]["kind"], "772-byte ACT");
    EXPECT_EQ(j["palette"]["colours"], 16);
    EXPECT_EQ(j["palette"]["transparent"], c.reported);
    EXPECT_EQ(j["palette"]["duplicates"],
              Json::parse(R"([{"colour": "#7737C8", "indices": [100, 200]}])"));
    EXPECT_EQ(j["palette"]["six_bit"], false);
    EXPECT_EQ(SchemaErrors(report_path), "");
  }
}

}  // namespace
