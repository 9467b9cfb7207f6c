#include "cli/run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define QV_ISATTY _isatty
#define QV_FILENO _fileno
#else
#include <unistd.h>
#define QV_ISATTY isatty
#define QV_FILENO fileno
#endif

#include "batch/batch.h"
#include "batch/paths.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/sources.h"
#include "cli/targets.h"
#include "convert/file_access.h"
#include "convert/job.h"
#include "convert/palette.h"
#include "convert/palette_file.h"
#include "convert/printable.h"
#include "formats/diagnostics.h"

namespace {

std::string Shown(const std::string& name) { return Printable(name); }

// Loads --palette or --palette-from into palette and info; reports a fault itself.
int LoadPalette(const Options& options, Palette* palette, PaletteFileInfo* loaded) {
  const bool from_image = !options.palette_image.empty();
  const std::string& path = from_image ? options.palette_image : options.palette_path;
  const std::string name = Shown(path);
  UniqueFile file;
  int system_error = 0;
  const int opened = OpenRegularFile(path.c_str(), &file, &system_error);
  if (opened == kOpenFailed) {
    std::fprintf(stderr, "%s: cannot open palette %s: %s\n", kProgram, name.c_str(),
                 std::strerror(system_error));
    return kFail;
  }
  if (opened != kOpenedRegular) {
    std::fprintf(stderr, "%s: palette %s %s\n", kProgram, name.c_str(),
                 opened == kOpenedFolder ? "is a folder" : "is not a regular file");
    return kFail;
  }
  PaletteFileInfo info;
  std::string error;
  // The probe of a picture prints the readers' lines: not here.
  std::FILE* const diagnostics = DiagnosticStream();
  SetDiagnosticStream(nullptr);
  const int read = from_image
                       ? ReadImagePalette(file.get(), *palette, &info, &error)
                       : ReadPaletteFile(file.get(), *palette, &info, &error, options.act_order);
  SetDiagnosticStream(diagnostics);
  if (read != kPass) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, name.c_str(), Shown(error).c_str());
    return kFail;
  }
  *loaded = info;
  if (options.verbose) {
    std::string line = "palette " + name + ": " + DescribePaletteFile(info);
    if (info.kind == kPaletteFileAct || info.kind == kPaletteFileActCounted) {
      line += std::string(" read ") + ActOrderName(info.act_order);
    }
    line += ", " + std::to_string(info.colours) + (info.colours == 1 ? " colour" : " colours");
    if (info.kind == kPaletteFileActCounted) {
      line += info.transparent < 0 ? ", no transparent index"
                                   : ", transparent index " + std::to_string(info.transparent);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return kPass;
}

// The folders a walk does not enter: the output and marks folders, whose
// files are this run's outputs (and the last run's).
std::vector<FileId> RunFolders(const Options& options) {
  std::vector<FileId> folders;
  for (const std::string* dir : {&options.out_dir, &options.mark_dir}) {
    FileId id;
    bool is_folder = false;
    if (!dir->empty() && GetFileId(dir->c_str(), &id, &is_folder) == kPass && is_folder) {
      folders.push_back(id);
    }
  }
  return folders;
}

// Whether anything the run prints or writes shows what the colour check
// learns of a source.
bool ShowsColourCheck(const Options& options) {
  return !options.quiet || options.strict || !options.report_path.empty() ||
         !options.mark_dir.empty();
}

// A file of a folder given that is plainly no image: no kind's probe took it,
// refused it or found it cut, and it has no signature of a kind not read.
bool IsPassedOver(const BatchItem& item) {
  return item.in_folder && item.result == kNotSupported && item.reason.empty();
}

std::string Reason(const BatchItem& item) {
  if (item.result == kFolderNotCreated) {
    return "cannot create folder " + Shown(item.folder) + ": " + item.reason;
  }
  if (IsRunOutcome(item.result)) return item.reason;
  if (item.result == kHasUnmatched) return DescribeUnmatched(item.stats.unmatched);
  // The reader's own words say what was found.
  if (!item.reason.empty()) return item.reason;
  return DescribeSkip(item.result, item.outcome.system_error);
}

// Adds an item to the batch report; returns whether it failed in part: its
// picture of misses could not be written.
bool RecordItem(const BatchItem& item, const std::string& reason, BatchReport* report) {
  ReportSource entry;
  entry.source = item.source;
  entry.result = item.result;
  entry.reason = reason;
  entry.passed_over = IsPassedOver(item) ? 1 : 0;
  if (item.result == kConverted) {
    entry.output = item.output;
    entry.output_width = item.outcome.width;
    entry.output_height = item.outcome.height;
  }
  entry.stats = item.stats;
  if (item.stats.marked != 0) entry.marked = item.mark_path;
  AddReportSource(report, std::move(entry));
  if (!item.mark_refused.empty() && item.stats.unmatched.pixels > 0) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, Shown(item.mark_path).c_str(),
                 item.mark_refused.c_str());
    return true;
  }
  if (item.stats.mark_failed == 0) return false;
  std::fprintf(stderr, "%s: cannot write %s\n", kProgram, Shown(item.mark_path).c_str());
  return true;
}

// Where an item's lines go and what they are added to.
struct Reporting {
  const Options* options;
  std::FILE* results;  // standard output, or standard error when the report takes that
  BatchReport* report;
  std::map<std::string, std::string> written_from;  // output key -> source shown
  bool results_closed = false;                      // a write met a closed pipe (EPIPE)
};

// Flushes the results; a closed pipe is noted at once, since a later flush of
// an empty buffer no longer says so.
void FlushResults(Reporting* to) {
  if (std::fflush(to->results) != 0 && errno == EPIPE) to->results_closed = true;
}

// Prints one item's lines; returns whether it was skipped.
bool ReportItem(const BatchItem& item, Reporting* to) {
  const Options& options = *to->options;
  std::FILE* const results = to->results;
  const std::string name = Shown(item.source);
  // The readers' lines carry bytes of the file (a chunk's name): escaped
  // line by line, so a NUL or a control byte cannot cut or break them.
  for (std::size_t start = 0; options.verbose && start < item.diagnostics.size();) {
    std::size_t end = item.diagnostics.find('\n', start);
    if (end == std::string::npos) end = item.diagnostics.size();
    const std::string line = Shown(item.diagnostics.substr(start, end - start)) + "\n";
    std::fwrite(line.data(), 1, line.size(), results);
    start = end + 1;
  }
  if (!item.library_messages.empty()) {
    FlushResults(to);
    std::size_t start = 0;
    while (start < item.library_messages.size()) {
      std::size_t end = item.library_messages.find('\n', start);
      if (end == std::string::npos) end = item.library_messages.size();
      const std::string line = item.library_messages.substr(start, end - start);
      std::fprintf(stderr, "%s: %s\n", name.c_str(), Shown(line).c_str());
      start = end + 1;
    }
  }
  bool skipped = false;
  std::string reason;
  if (IsPassedOver(item)) {
    // Plainly no image, found in a folder: only counted, and listed with -v.
    if (options.verbose) {
      FlushResults(to);
      std::fprintf(stderr, "passed over %s: %s\n", name.c_str(),
                   DescribeConvertResult(item.result));
    }
    RecordItem(item, DescribeConvertResult(item.result), to->report);
    return false;
  }
  if (item.result == kConverted) {
    if (!options.quiet) {
      std::fprintf(results, "%s %s -> %s (%s)\n", options.dry_run ? "would convert" : "converted",
                   name.c_str(), Shown(item.output).c_str(),
                   DescribeSize(item.outcome, item.stats).c_str());
      auto earlier = to->written_from.find(item.output_key);
      if (earlier != to->written_from.end()) {
        FlushResults(to);
        std::fprintf(stderr, "note: %s %s the output written from %s\n", Shown(item.output).c_str(),
                     options.dry_run ? "would replace" : "replaces", earlier->second.c_str());
      }
    }
    to->written_from[item.output_key] = name;
    if (!options.quiet && item.stats.unmatched.pixels > 0) {
      FlushResults(to);
      std::fprintf(stderr, "warning: %s: %s\n", name.c_str(),
                   DescribeUnmatched(item.stats.unmatched).c_str());
    }
  } else {
    skipped = true;
    reason = Reason(item);
    FlushResults(to);
    std::fprintf(stderr, "skipped %s: %s\n", name.c_str(), Shown(reason).c_str());
  }
  if (RecordItem(item, reason, to->report)) skipped = true;
  return skipped;
}

// The end of a stopped run: once the writes it cut have ended, what was done
// is reported, each source begun and not done as stopped, and the process
// ends with 128 + the signal's number.
[[noreturn]] void EndStopped(Batch* batch, std::size_t next, Reporting* to) {
  const int signal = batch->stop_signal.load();
  std::size_t converted = 0;
  EndStoppedBatch(batch, [&] {
    for (std::size_t i = 0; i < batch->items.size(); ++i) {
      const BatchItem& item = batch->items[i];
      if (item.done && item.result == kConverted) ++converted;
      if (i < next) continue;
      if (item.done) {
        ReportItem(item, to);
      } else if (item.started) {
        FlushResults(to);
        std::fprintf(stderr, "stopped %s\n", Shown(item.source).c_str());
      }
    }
  });
  const std::size_t not_done = batch->items.size() - converted;
  FlushResults(to);
  if (signal == kSignalBrokenPipe) {
    std::fprintf(stderr,
                 "%s: stopped: standard output was closed; %zu of %zu sources not "
                 "converted\n",
                 kProgram, not_done, batch->items.size());
  } else {
    std::fprintf(stderr, "%s: stopped by %s; %zu of %zu sources not converted\n", kProgram,
                 SignalName(signal), not_done, batch->items.size());
  }
  std::fflush(stderr);
  std::_Exit(128 + signal);
}

// Reports each item in source order as the batch hands it over; returns
// whether any was skipped. A stop signal, or standard output closed under it,
// ends the process from here.
bool ReportInOrder(Batch* batch, Reporting* to) {
  const Options& options = *to->options;
  ProgressBar bar(batch->items.size(), !options.quiet && QV_ISATTY(QV_FILENO(stderr)) != 0);
  bool any_skipped = false;
  bar.Draw(0);
  const std::size_t next = DeliverInOrder(batch, [&](std::size_t i) {
    bar.Clear();
    if (ReportItem(batch->items[i], to)) any_skipped = true;
    FlushResults(to);
    if (to->results_closed) {
      StopBatch(batch, kSignalBrokenPipe);
      return;
    }
    bar.Draw(i + 1);
  });
  bar.Clear();
  if (next < batch->items.size() || to->results_closed) EndStopped(batch, next, to);
  return any_skipped;
}

}  // namespace

int Run(const Options& options) {
  const auto start = std::chrono::steady_clock::now();
  Batch batch;
  BatchSettings& settings = batch.settings;
  settings.out_dir = options.out_dir;
  settings.mark_dir = options.mark_dir;
  settings.format = options.format;
  settings.transparent = options.transparent;
  settings.crop = options.crop;
  settings.strict = options.strict;
  settings.dry_run = options.dry_run;
  settings.no_clobber = options.no_clobber;
  settings.keep_diagnostics = options.verbose;
  settings.keep_library_messages = !options.quiet;
  settings.colour_check = ShowsColourCheck(options);
  settings.jobs = options.jobs;
  settings.memory_bytes = options.memory_bytes;
  WatchStopSignals([&batch](int signal) { StopBatch(&batch, signal); });
  // The watch refers to batch: it ends on every way out.
  struct WatchEnd {
    ~WatchEnd() { EndStopSignalWatch(); }
  } watch_end;

  Palette palette{};
  PaletteFileInfo palette_info;
  if (LoadPalette(options, &palette, &palette_info) != kPass) return kExitUsage;
  BatchReport report;
  report.crop = options.crop;
  report.strict = options.strict;
  report.dry_run = options.dry_run;
  report.output_format = options.format;
  const std::string& palette_path =
      options.palette_image.empty() ? options.palette_path : options.palette_image;
  CheckPalette(palette_path, palette, palette_info, options.quiet, &report);

  std::optional<FileId> palette_id;
  if (FileId id; GetFileId(palette_path.c_str(), &id) == kPass) palette_id = id;
  batch.items = PlanItems(
      settings,
      ExpandSources(options.sources, options.recursive, RunFolders(options), options.jobs),
      palette_id);
  if (batch.items.empty()) {
    std::fprintf(stderr, "%s: no source files found\n", kProgram);
    return kExitUsage;
  }
  // Every target is checked before anything is created; a dry run checks
  // what the run would refuse.
  RunFiles files = PlanTargets(settings, palette_id, &batch.items);
  if (CheckFolderTarget(options.out_dir, "output folder") != kPass) return kExitUsage;
  if (!options.mark_dir.empty() &&
      CheckFolderTarget(options.mark_dir, "folder of --mark-unmatched") != kPass) {
    return kExitUsage;
  }
  if (!options.report_path.empty() && options.report_path != "-" &&
      CheckReportTarget(options.report_path, files) != kPass) {
    return kExitUsage;
  }
  files = RunFiles{};
  std::vector<std::string> made;  // the folders this run created
  for (const auto& [dir, what] : {std::pair{&options.out_dir, "output folder"},
                                  std::pair{&options.mark_dir, "folder of --mark-unmatched"}}) {
    std::string error;
    if (options.dry_run || dir->empty() || CreateFolders(*dir, &made, &error)) continue;
    std::fprintf(stderr, "%s: cannot create %s %s: %s\n", kProgram, what, Shown(*dir).c_str(),
                 error.c_str());
    RemoveFolders(made);
    return kExitUsage;
  }
  ReportFile report_file;
  if (OpenReport(options.report_path, &report_file) != kPass) {
    RemoveFolders(made);
    return kExitUsage;
  }
  // With the report on standard output, everything else goes to standard error.
  Reporting to{&options, options.report_path == "-" ? stderr : stdout, &report, {}};
  StartBatch(&batch, palette);
  bool any_skipped = ReportInOrder(&batch, &to);
  JoinBatch(&batch);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!options.quiet) std::fprintf(stderr, "%s\n", SummaryLine(report, seconds).c_str());
  // The document is built only when a report was asked for: for a large batch
  // it costs as much as counting the colours.
  const std::string json = report_file.stream != nullptr ? ReportJson(report, seconds) : "";
  if (FinishReport(options.report_path, &report_file, json) != kPass) {
    // Its reader went away (| head): the run ends as a closed pipe ends it.
    if (report_file.pipe_closed) return 128 + kSignalBrokenPipe;
    any_skipped = true;
  }
  return any_skipped ? kExitSomeSkipped : kExitAllConverted;
}
