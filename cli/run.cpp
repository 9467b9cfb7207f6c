#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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

#include "cli/paths.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/sources.h"
#include "convert/job.h"
#include "convert/palette.h"
#include "convert/palette_file.h"
#include "formats/diagnostics.h"
#include "formats/stream.h"

namespace {

// A result of the run's own, beside ConvertSource's: skipped for the reason
// the item gives.
constexpr int kSkippedByRun = -2;

// One source of the batch and, once its turn has come, what happened to it.
struct Item {
  std::string source;
  std::string folder;           // where its output goes: the output folder or a sub-folder of it
  std::string output;           // empty when the output path can't be derived
  std::string reason;           // for kSkippedByRun
  bool output_existed = false;  // before the run, checked for --no-clobber
  int result = kConverted;
  ConvertOutcome outcome;
  std::string diagnostics;
  bool done = false;
  SourceStats stats;
  std::string mark_path;
};

// Items finished by the workers, waited for in source order by the reporter.
struct Batch {
  std::vector<Item> items;
  std::mutex mutex;
  std::condition_variable changed;
};

// Loads --palette or --palette-from into palette and info; reports a fault itself.
int LoadPalette(const Options& options, Palette* palette, PaletteFileInfo* loaded) {
  const bool from_image = !options.palette_image.empty();
  const std::string& path = from_image ? options.palette_image : options.palette_path;
  UniqueFile file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    std::fprintf(stderr, "%s: cannot open palette %s: %s\n", kProgram, path.c_str(),
                 std::strerror(errno));
    return kFail;
  }
  PaletteFileInfo info;
  std::string error;
  // The probe of a picture prints the readers' lines: not here.
  std::FILE* const diagnostics = DiagnosticStream();
  SetDiagnosticStream(nullptr);
  const int read = from_image ? ReadImagePalette(file.get(), *palette, &info, &error)
                              : ReadPaletteFile(file.get(), *palette, &info, &error);
  SetDiagnosticStream(diagnostics);
  if (read != kPass) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, path.c_str(), error.c_str());
    return kFail;
  }
  *loaded = info;
  if (options.verbose) {
    std::string line = "palette " + path + ": " + DescribePaletteFile(info) + ", " +
                       std::to_string(info.colours) + " colours";
    if (info.kind == kPaletteFileActCounted) {
      line += info.transparent < 0 ? ", no transparent index"
                                   : ", transparent index " + std::to_string(info.transparent);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return kPass;
}

int PrepareOutputFolder(const std::string& dir) {
  std::string error;
  if (!MakeDirectories(dir, &error)) {
    std::fprintf(stderr, "%s: cannot create output folder %s: %s\n", kProgram, dir.c_str(),
                 error.c_str());
    return kFail;
  }
  return kPass;
}

std::string JoinFolder(const std::string& folder, const std::string& subfolder) {
  if (subfolder.empty()) return folder;
  if (!folder.empty() && (folder.back() == kPathSeparator || folder.back() == '/')) {
    return folder + subfolder;
  }
  return folder + kPathSeparator + subfolder;
}

std::vector<Item> PlanItems(const Options& options) {
  std::vector<Item> items;
  for (SourceFile& source : ExpandSources(options.sources, options.recursive)) {
    Item item;
    item.source = std::move(source.path);
    item.folder = JoinFolder(options.out_dir, source.subfolder);
    if (!source.error.empty()) {
      item.result = kSkippedByRun;
      item.reason = std::move(source.error);
    }
    char output[kPathBufferSize];
    if (BuildOutputPath(item.folder.c_str(), item.source.c_str(), output) == kPass) {
      item.output = output;
      item.output_existed = options.no_clobber && PathExists(item.output);
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Sources writing the same output form one group, converted in list order by
// one worker, so the later source wins whatever the number of workers.
std::vector<std::vector<std::size_t>> GroupByOutput(const std::vector<Item>& items) {
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::string, std::size_t> group_of_output;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].output.empty()) {
      groups.push_back({i});
      continue;
    }
    auto [it, inserted] = group_of_output.try_emplace(items[i].output, groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

// A sub-folder of the output folder is made only for a source that can be
// converted, so a tree's other files leave no empty folders behind.
bool PrepareSubfolder(Item* item, const Options& options) {
  if (item->folder == options.out_dir || IsDirectory(item->folder)) return true;
  {
    // The conversion prints the readers' lines; the probe must not print them too.
    std::FILE* const diagnostics = DiagnosticStream();
    SetDiagnosticStream(nullptr);
    UniqueFile source(std::fopen(item->source.c_str(), "rb"));
    const bool supported = !source || ProbeSource(source.get()) != kSourceNone;
    SetDiagnosticStream(diagnostics);
    if (!supported) {
      item->result = kNotSupported;
      return false;
    }
  }
  std::string error;
  if (!MakeDirectories(item->folder, &error)) {
    item->result = kSkippedByRun;
    item->reason = "cannot create folder " + item->folder + ": " + error;
    return false;
  }
  return true;
}

// What the colour check of one source is asked for: refusal under --strict,
// the picture of its misses under --mark-unmatched (its sub-folder made here),
// which a dry run does not write.
void PrepareStats(Item* item, const Options& options) {
  item->stats.refuse_unmatched = options.strict ? 1 : 0;
  if (options.mark_dir.empty() || options.dry_run || item->output.empty()) return;
  item->mark_path = MarkPath(item->output, options.out_dir, options.mark_dir);
  const std::size_t separator = item->mark_path.rfind(kPathSeparator);
  if (separator != std::string::npos && separator > options.mark_dir.size()) {
    static std::mutex folders;
    std::lock_guard<std::mutex> lock(folders);
    std::string error;
    MakeDirectories(item->mark_path.substr(0, separator), &error);
  }
  item->stats.mark_path = item->mark_path.c_str();
}

void Convert(Item* item, const Options& options, const Palette& palette) {
  if (item->result == kSkippedByRun) return;
  if (item->output_existed) {
    item->result = kSkippedByRun;
    item->reason = "output exists";
    return;
  }
  const int crop = options.crop ? 1 : 0;
  PrepareStats(item, options);
  if (options.dry_run) {
    item->result = CheckSource(item->source.c_str(), item->folder.c_str(), crop, palette,
                               &item->outcome, &item->stats);
    return;
  }
  if (!PrepareSubfolder(item, options)) return;
  item->result = ConvertSource(item->source.c_str(), item->folder.c_str(), crop, palette,
                               &item->outcome, &item->stats);
}

// Collects what the readers print for one source, so it can be shown beside
// that source's line in list order.
std::string ConvertWithDiagnostics(Item* item, const Options& options, const Palette& palette) {
  std::string text;
  std::FILE* capture = options.verbose ? std::tmpfile() : nullptr;
  SetDiagnosticStream(capture);
  Convert(item, options, palette);
  SetDiagnosticStream(nullptr);
  if (capture != nullptr) {
    std::rewind(capture);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) text.append(buffer, n);
    std::fclose(capture);
  }
  return text;
}

std::vector<std::thread> StartWorkers(Batch* batch,
                                      const std::vector<std::vector<std::size_t>>& groups,
                                      std::atomic<std::size_t>* next_group, const Options& options,
                                      const Palette& palette) {
  auto work = [batch, &groups, next_group, &options, &palette]() {
    SetDiagnosticStream(nullptr);
    for (std::size_t g; (g = next_group->fetch_add(1)) < groups.size();) {
      for (std::size_t i : groups[g]) {
        std::string text = ConvertWithDiagnostics(&batch->items[i], options, palette);
        std::lock_guard<std::mutex> lock(batch->mutex);
        batch->items[i].diagnostics = std::move(text);
        batch->items[i].done = true;
        batch->changed.notify_all();
      }
    }
  };
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(options.jobs, groups.size()));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < workers; ++t) threads.emplace_back(work);
  return threads;
}

// Adds an item to the batch report; returns whether it failed in part: its
// picture of misses could not be written.
bool RecordItem(const Item& item, const std::string& reason, BatchReport* report) {
  ReportSource entry;
  entry.source = item.source;
  entry.result = item.result == kSkippedByRun ? kNotSupported : item.result;
  entry.reason = reason;
  if (item.result == kConverted) {
    entry.output = item.outcome.output_path;
    entry.output_width = item.outcome.width;
    entry.output_height = item.outcome.height;
  }
  entry.stats = item.stats;
  if (item.stats.marked != 0) entry.marked = item.mark_path;
  AddReportSource(report, std::move(entry));
  if (item.stats.mark_failed == 0) return false;
  std::fprintf(stderr, "%s: cannot write %s\n", kProgram, item.mark_path.c_str());
  return true;
}

std::string SkipReason(const Item& item) {
  if (item.result == kSkippedByRun) return item.reason;
  if (item.result == kHasUnmatched) return DescribeUnmatched(item.stats.unmatched);
  return DescribeConvertResult(item.result);
}

// Prints one item's lines; returns whether it was skipped.
bool ReportItem(const Item& item, const Options& options, std::FILE* results,
                std::map<std::string, std::string>* written_from, BatchReport* report) {
  if (options.verbose && !item.diagnostics.empty()) {
    std::fputs(item.diagnostics.c_str(), results);
  }
  bool skipped = false;
  std::string reason;
  if (item.result == kConverted) {
    if (!options.quiet) {
      std::fprintf(results, "%s %s -> %s (%s)\n", options.dry_run ? "would convert" : "converted",
                   item.source.c_str(), item.outcome.output_path,
                   DescribeSize(item.outcome, item.stats).c_str());
      auto earlier = written_from->find(item.output);
      if (earlier != written_from->end()) {
        std::fflush(results);
        std::fprintf(stderr, "note: %s %s the output written from %s\n", item.output.c_str(),
                     options.dry_run ? "would replace" : "replaces", earlier->second.c_str());
      }
    }
    (*written_from)[item.output] = item.source;
    if (!options.quiet && item.stats.unmatched.pixels > 0) {
      std::fflush(results);
      std::fprintf(stderr, "warning: %s: %s\n", item.source.c_str(),
                   DescribeUnmatched(item.stats.unmatched).c_str());
    }
  } else {
    skipped = true;
    reason = SkipReason(item);
    std::fflush(results);
    std::fprintf(stderr, "skipped %s: %s\n", item.source.c_str(), reason.c_str());
  }
  if (RecordItem(item, reason, report)) skipped = true;
  std::fflush(results);
  return skipped;
}

// Waits for each item in source order and reports it; returns whether any
// was skipped.
bool ReportInOrder(Batch* batch, const Options& options, std::FILE* results, BatchReport* report) {
  ProgressBar bar(batch->items.size(), !options.quiet && QV_ISATTY(QV_FILENO(stderr)) != 0);
  std::map<std::string, std::string> written_from;  // output path -> source
  bool any_skipped = false;
  bar.Draw(0);
  for (std::size_t i = 0; i < batch->items.size(); ++i) {
    {
      std::unique_lock<std::mutex> lock(batch->mutex);
      batch->changed.wait(lock, [&] { return batch->items[i].done; });
    }
    bar.Clear();
    if (ReportItem(batch->items[i], options, results, &written_from, report)) any_skipped = true;
    bar.Draw(i + 1);
  }
  bar.Clear();
  return any_skipped;
}

// One job: the groups converted in the order a single worker takes them, on
// this thread, each item reported as soon as every earlier one is.
bool ConvertAndReportInline(Batch* batch, const std::vector<std::vector<std::size_t>>& groups,
                            const Options& options, const Palette& palette, std::FILE* results,
                            BatchReport* report) {
  ProgressBar bar(batch->items.size(), !options.quiet && QV_ISATTY(QV_FILENO(stderr)) != 0);
  std::map<std::string, std::string> written_from;  // output path -> source
  bool any_skipped = false;
  std::size_t reported = 0;
  bar.Draw(0);
  for (const std::vector<std::size_t>& group : groups) {
    for (std::size_t i : group) {
      Item& item = batch->items[i];
      item.diagnostics = ConvertWithDiagnostics(&item, options, palette);
      item.done = true;
    }
    for (; reported < batch->items.size() && batch->items[reported].done; ++reported) {
      bar.Clear();
      if (ReportItem(batch->items[reported], options, results, &written_from, report)) {
        any_skipped = true;
      }
      bar.Draw(reported + 1);
    }
  }
  bar.Clear();
  return any_skipped;
}

}  // namespace

// A dry run creates nothing, but an output folder it could never create is
// still a fault.
int CheckOutputFolder(const std::string& dir) {
  if (!PathExists(dir) || IsDirectory(dir)) return kPass;
  std::fprintf(stderr, "%s: cannot use output folder %s: not a folder\n", kProgram, dir.c_str());
  return kFail;
}

int Run(const Options& options) {
  const auto start = std::chrono::steady_clock::now();
  Palette palette{};
  PaletteFileInfo palette_info;
  if (LoadPalette(options, &palette, &palette_info) != kPass) return kExitUsage;
  BatchReport report;
  report.crop = options.crop ? 1 : 0;
  report.strict = options.strict ? 1 : 0;
  report.dry_run = options.dry_run ? 1 : 0;
  CheckPalette(options.palette_image.empty() ? options.palette_path : options.palette_image,
               palette, palette_info, options.quiet, &report);

  Batch batch;
  batch.items = PlanItems(options);
  if (batch.items.empty()) {
    std::fprintf(stderr, "%s: no source files found\n", kProgram);
    return kExitUsage;
  }
  if (options.dry_run ? CheckOutputFolder(options.out_dir) != kPass
                      : PrepareOutputFolder(options.out_dir) != kPass) {
    return kExitUsage;
  }
  if (!options.mark_dir.empty() && !options.dry_run &&
      PrepareOutputFolder(options.mark_dir) != kPass) {
    return kExitUsage;
  }
  ReportFile report_file;
  if (OpenReport(options.report_path, &report_file) != kPass) return kExitUsage;
  // With the report on standard output, everything else goes to standard error.
  std::FILE* const results = options.report_path == "-" ? stderr : stdout;

  const std::vector<std::vector<std::size_t>> groups = GroupByOutput(batch.items);
  bool any_skipped = false;
  if (options.jobs <= 1) {
    any_skipped = ConvertAndReportInline(&batch, groups, options, palette, results, &report);
  } else {
    std::atomic<std::size_t> next_group{0};
    std::vector<std::thread> threads = StartWorkers(&batch, groups, &next_group, options, palette);
    any_skipped = ReportInOrder(&batch, options, results, &report);
    for (std::thread& t : threads) t.join();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!options.quiet) std::fprintf(stderr, "%s\n", SummaryLine(report, seconds).c_str());
  // The document is built only when a report was asked for: for a large batch
  // it costs as much as counting the colours.
  const std::string json = report_file.stream != nullptr ? ReportJson(report, seconds) : "";
  if (FinishReport(options.report_path, &report_file, json) != kPass) {
    any_skipped = true;
  }
  return any_skipped ? kExitSomeSkipped : kExitAllConverted;
}
