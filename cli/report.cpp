/*
 * Gathers what a batch did into a BatchReport and renders it as palette warnings, a summary line
 * and a JSON document. CheckPalette fills the palette part and AddReportSource appends the
 * sources; SummaryLine and ReportJson then read the same record and tally it through Add, so their
 * figures agree. OpenReport and FinishReport share a ReportFile: the first picks and opens the
 * destination, the second writes the finished text and puts it in place, so they must run in that
 * order.
 */
#include "cli/report.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "batch/paths.h"
#include "cli/options.h"
#include "convert/output_file.h"
#include "convert/path.h"
#include "convert/printable.h"

#ifndef QUORVANE_VERSION
// Stands in when the build defines no version; the value goes into the JSON's "version".
#define QUORVANE_VERSION "unknown"
#endif

namespace {

using Json = nlohmann::ordered_json;

std::string ColourText(std::uint32_t rgb) {
  char text[8];
  FormatColour(rgb, text);
  return text;
}

// Just 1 takes the singular, so zero reads "0 pixels".
std::string Count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "3, 17, 40-255": runs of consecutive indices shortened, so a palette padded
// with one colour gives a short line.
std::string IndexList(const std::vector<std::uint8_t>& indices) {
  // Relies on ascending indices. For 3, 7, 8, 10, 11, 12 the result is "3, 7, 8, 10-12".
  std::string text;
  for (std::size_t i = 0; i < indices.size();) {
    // j moves to the last index of the run that starts at i. The sum indices[j] + 1 is computed as
    // int, so 255 gives 256 and cannot wrap round to match a 0.
    std::size_t j = i;
    while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(indices[i]);
    // A run of two is written with a comma, since a dash would save nothing; from three on the
    // dash is used.
    if (j > i) text += (j == i + 1 ? ", " : "-") + std::to_string(indices[j]);
    i = j + 1;
  }
  return text;
}

// The two totals come from the summary's own fields and are not recounted from the listed colours.
// "first" becomes an array of x and y, because its inner braces do not start with a string key.
Json UnmatchedJson(const UnmatchedSummary& unmatched) {
  Json listed = Json::array();
  for (const UnmatchedColour& c : unmatched.listed) {
    listed.push_back(
        {{"colour", ColourText(c.rgb)}, {"pixels", c.pixels}, {"first", {c.first_x, c.first_y}}});
  }
  return {{"pixels", unmatched.pixels}, {"colours", unmatched.colours}, {"listed", listed}};
}

// The tests run in the same order as in Add, so the statuses of the sources add up to the totals.
// A replaced source did convert, but a later one took its output.
const char* StatusOf(const ReportSource& s) {
  if (s.passed_over != 0) return "passed_over";
  if (s.result != kConverted) return "skipped";
  return s.replaced != 0 ? "replaced" : "converted";
}

Json SourceJson(const ReportSource& s) {
  Json j = {{"source", s.source}, {"status", StatusOf(s)}};
  // A reason accompanies just the "skipped" status.
  if (s.result != kConverted && s.passed_over == 0) j["reason"] = s.reason;
  // A recognised format comes first, then the name of the kind if there is one; with neither, the
  // key is left out.
  if (s.stats.format != kFormatUnknown) {
    j["format"] = FormatName(s.stats.format);
  } else if (s.stats.kind_name != nullptr) {
    j["format"] = s.stats.kind_name;
  }
  if (s.stats.images > 1) j["images"] = s.stats.images;
  if (s.stats.width > 0) {
    j["width"] = s.stats.width;
    j["height"] = s.stats.height;
  }
  // This holds for replaced sources too, so two entries can name the same output.
  if (s.result == kConverted) {
    j["output"] = s.output;
    j["output_width"] = s.output_width;
    j["output_height"] = s.output_height;
  }
  if (s.stats.cropped) {
    j["crop"] = {{"left", s.stats.crop_left},
                 {"top", s.stats.crop_top},
                 {"width", s.stats.crop_width},
                 {"height", s.stats.crop_height}};
  }
  // Depends on whether counting took place, not on the result: a counted picture with no unmatched
  // pixels still gets the key, with zeros.
  if (s.stats.counted != 0) j["unmatched"] = UnmatchedJson(s.stats.unmatched);
  if (!s.marked.empty()) j["unmatched_picture"] = s.marked;
  return j;
}

// Packs each entry's three bytes into one number, the first highest (16, 32, 48 gives 0x102030),
// so the set drops repeats. The bound of 256 holds even if entries is larger.
int DistinctColours(const Palette& palette, int entries) {
  std::set<std::uint32_t> colours;
  for (int i = 0; i < entries && i < 256; ++i) {
    colours.insert((std::uint32_t{palette[3 * i]} << 16) |
                   (std::uint32_t{palette[3 * i + 1]} << 8) | palette[3 * i + 2]);
  }
  return static_cast<int>(colours.size());
}

struct Totals {
  std::size_t converted = 0;
  std::size_t replaced = 0;
  std::size_t skipped = 0;
  std::size_t passed_over = 0;
  std::uint64_t unmatched_pixels = 0;
};

// Each source falls into exactly one of the four counts, so together they equal the number of
// sources.
Totals Add(const BatchReport& report) {
  Totals t;
  for (const ReportSource& s : report.sources) {
    if (s.passed_over != 0) {
      ++t.passed_over;
    } else if (s.result != kConverted) {
      ++t.skipped;
    } else if (s.replaced != 0) {
      ++t.replaced;
    } else {
      ++t.converted;
    }
    // Outside the chain above, so unmatched pixels are summed whatever became of the source.
    t.unmatched_pixels += s.stats.unmatched.pixels;
  }
  return t;
}

}  // namespace

// Stores its findings in the report even when quiet, which silences just the warnings. The 6-bit
// finding needs at least 16 distinct colours: a palette with 15 dark ones is not flagged.
void CheckPalette(const std::string& path, const Palette& palette, const PaletteFileInfo& info,
                  bool quiet, BatchReport* report) {
  report->palette_path = path;
  report->palette_info = info;
  // An ACT's 256 entries are all in force, whatever a 772-byte file's count says.
  const bool act = info.kind == kPaletteFileAct || info.kind == kPaletteFileActCounted;
  const int entries = act ? 256 : info.colours;
  report->duplicates = FindDuplicateColours(palette, entries);
  // A few dark colours are no sign of 6-bit values: many colours are.
  report->six_bit =
      IsSixBitPalette(palette, entries) == kPass && DistinctColours(palette, entries) >= 16 ? 1 : 0;
  if (quiet) return;
  const std::string shown = Printable(path);
  for (const DuplicateColour& d : report->duplicates) {
    std::fprintf(stderr, "warning: %s: %s stands at indices %s; index %d is used\n", shown.c_str(),
                 ColourText(d.rgb).c_str(), IndexList(d.indices).c_str(),
                 static_cast<int>(d.indices.front()));
  }
  if (report->six_bit != 0) {
    std::fprintf(stderr,
                 "warning: %s: every value is 63 or less; this looks like a 6-bit palette, "
                 "which matches nothing from a normal image (its values need multiplying by 4)\n",
                 shown.c_str());
  }
}

// Takes the first listed colour as the most frequent, so the list has to arrive with the largest
// count in front.
std::string DescribeUnmatched(const UnmatchedSummary& unmatched) {
  std::string text = DescribeUnmatchedCount(unmatched);
  if (!unmatched.listed.empty()) {
    const UnmatchedColour& most = unmatched.listed.front();
    text += ", most " + ColourText(most.rgb) + " (" + Count(most.pixels, "pixel", "pixels") +
            ", first at " + std::to_string(most.first_x) + "," + std::to_string(most.first_y) + ")";
  }
  return text;
}

// The leading size is the output's; stats holds the source's. A crop may read "320x200, cropped
// from 640x400 at 16,8".
std::string DescribeSize(const ConvertOutcome& outcome, const SourceStats& stats) {
  std::string text = std::to_string(outcome.width) + "x" + std::to_string(outcome.height);
  if (stats.cropped) {
    text += ", cropped from " + std::to_string(stats.width) + "x" + std::to_string(stats.height) +
            " at " + std::to_string(stats.crop_left) + "," + std::to_string(stats.crop_top);
  }
  if (stats.images > 1) text += ", first of " + std::to_string(stats.images) + " images";
  return text;
}

// The standing map leads from an output to the index of the source that now holds it. If sources 0
// and 2 write the same output, adding 2 marks 0 as replaced and points the entry at 2; a later
// source 5 would then mark 2.
void AddReportSource(BatchReport* report, ReportSource source) {
  const std::size_t index = report->sources.size();
  if (source.result == kConverted) {
    auto [it, inserted] = report->standing.try_emplace(source.output, index);
    if (!inserted) {
      report->sources[it->second].replaced = 1;
      it->second = index;
    }
  }
  // Moving comes last, since the output is read above; the index taken before the append is the
  // position the source gets here.
  report->sources.push_back(std::move(source));
}

// "converted" leaves out replaced sources: three conversions with one overwritten give "2
// converted, 1 replaced". Replaced and passed-over counts appear just when above zero.
std::string SummaryLine(const BatchReport& report, double seconds) {
  const Totals t = Add(report);
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  const bool dry = report.dry_run != 0;
  std::string text =
      "summary: " + std::to_string(t.converted) + (dry ? " would convert, " : " converted, ");
  if (t.replaced > 0) {
    text += std::to_string(t.replaced) + (dry ? " would be replaced, " : " replaced, ");
  }
  text += std::to_string(t.skipped) + " skipped, ";
  if (t.passed_over > 0) {
    text += Count(t.passed_over, "other file passed over", "other files passed over") + ", ";
  }
  text += Count(t.unmatched_pixels, "unmatched pixel", "unmatched pixels") + ", " + time;
  return text;
}

std::string ReportJson(const BatchReport& report, double seconds) {
  Json duplicates = Json::array();
  for (const DuplicateColour& d : report.duplicates) {
    duplicates.push_back({{"colour", ColourText(d.rgb)}, {"indices", d.indices}});
  }
  Json palette = {{"path", report.palette_path},
                  {"kind", DescribePaletteFile(report.palette_info)},
                  {"colours", report.palette_info.colours}};
  if (report.palette_info.kind == kPaletteFileAct ||
      report.palette_info.kind == kPaletteFileActCounted) {
    palette["order"] = ActOrderName(report.palette_info.act_order);
  }
  // A negative transparent index means none and is written as null; other palette kinds lack the
  // key.
  if (report.palette_info.kind == kPaletteFileActCounted) {
    palette["transparent"] =
        report.palette_info.transparent < 0 ? Json(nullptr) : Json(report.palette_info.transparent);
  }
  palette["duplicates"] = std::move(duplicates);
  palette["six_bit"] = report.six_bit != 0;
  Json sources = Json::array();
  // get_ref needs the value to be an array already, which Json::array() above ensures; on a null
  // value it would throw.
  sources.get_ref<Json::array_t&>().reserve(report.sources.size());
  for (const ReportSource& s : report.sources) sources.push_back(SourceJson(s));
  const Totals t = Add(report);
  const Json document = {{"version", QUORVANE_VERSION},
                         // Moved in: an initializer list copies what it is given.
                         {"palette", std::move(palette)},
                         {"crop", report.crop},
                         {"strict", report.strict},
                         {"dry_run", report.dry_run},
                         {"output_format", OutputFormatName(report.output_format)},
                         {"sources", std::move(sources)},
                         {"totals",
                          {{"sources", report.sources.size()},
                           {"converted", t.converted},
                           {"skipped", t.skipped},
                           {"passed_over", t.passed_over},
                           {"replaced", t.replaced},
                           {"unmatched_pixels", t.unmatched_pixels},
                           {"seconds", seconds}}}};
  // Paths are bytes of the system's code page, not always UTF-8: a byte that
  // is no UTF-8 is given as U+FFFD rather than failing the report.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// An empty path succeeds without opening a stream, and FinishReport takes a null stream as nothing
// to do.
int OpenReport(const std::string& path, ReportFile* file) {
  if (path.empty()) return kPass;
  if (path == "-") {
    file->stream = stdout;
    return kPass;
  }
  // A device or a FIFO (/dev/null, /dev/stdout on a pipe) is written as it
  // stands: renaming over it would put a regular file in its place. So is the
  // file of our own standard output or error, through its descriptor, so
  // what it held and the lines printed to it stay.
  int system_error = 0;
  // WriteTargetOf also fills file->replaced, which the other branch needs; that branch is reached
  // just when the call has run.
  if (IsOwnRegularDescriptor(path) || WriteTargetOf(path, &file->replaced) == kWriteThrough) {
    file->through = true;
    file->stream = OpenWriteThrough(path, &system_error);
  } else {
    if (CreateTemporaryOutput(file->replaced.c_str(), &file->temp, &system_error) == kPass) {
      file->stream = file->temp.stream;
    }
  }
  if (file->stream != nullptr) return kPass;
  std::fprintf(
      stderr, "%s: cannot write report %s: %s\n", kProgram, Printable(path).c_str(),
      system_error == ENXIO ? "no process reads the named pipe" : std::strerror(system_error));
  return kFail;
}

int FinishReport(const std::string& path, ReportFile* file, const std::string& text) {
  if (file->stream == nullptr) return kPass;
  std::FILE* stream = file->stream;
  // Cleared at once, so a second call returns without writing or closing again.
  file->stream = nullptr;
  // Lines printed to the same file go first.
  if (file->through) std::fflush(stdout);
  // Lets a failure that sets no errno show up as 0, which gives the plain "write failed" below.
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // The flush stands first so that it runs even after a short write; buffered data may fail here
  // first.
  written = std::fflush(stream) == 0 && written && std::ferror(stream) == 0;
  int system_error = written ? 0 : errno;
  file->pipe_closed = system_error == EPIPE;
  // Standard output given as "-" takes neither branch and stays open.
  if (file->through) {
    const bool closed = std::fclose(stream) == 0;
    // A close error is taken just when the write succeeded, so an earlier cause is kept.
    if (written && !closed) system_error = errno;
    written = written && closed;
  } else if (path != "-" && (!written || CommitTemporaryOutput(&file->temp, file->replaced.c_str(),
                                                               &system_error) != kPass)) {
    DiscardTemporaryOutput(&file->temp);
    written = false;
  }
  if (!written) {
    std::fprintf(stderr, "%s: cannot write report %s: %s\n", kProgram, Printable(path).c_str(),
                 system_error != 0 ? std::strerror(system_error) : "write failed");
  }
  return written ? kPass : kFail;
}
