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
#include "convert/output_file.h"
#include "convert/palette.h"
#include "formats/diagnostics.h"
#include "formats/stream.h"

namespace {

// One source of the batch and, once its turn has come, what happened to it.
struct Item {
  std::string source;
  std::string output;  // empty when the output path can't be derived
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

int LoadPalette(const std::string& path, Palette* palette) {
  UniqueFile file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    std::fprintf(stderr, "%s: cannot open palette %s: %s\n", kProgram, path.c_str(),
                 std::strerror(errno));
    return kFail;
  }
  if (IsActFile(file.get()) != kPass) {
    const std::int64_t length = StreamLength(file.get());
    std::fprintf(stderr,
                 "%s: %s is not an ACT palette: it is %lld bytes long, an ACT palette is exactly "
                 "768 bytes\n",
                 kProgram, path.c_str(), static_cast<long long>(length));
    return kFail;
  }
  ReadActPalette(*palette, file.get());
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

std::vector<Item> PlanItems(const Options& options) {
  std::vector<Item> items;
  for (const std::string& source : ExpandSources(options.sources)) {
    Item item;
    item.source = source;
    char output[kPathBufferSize];
    if (BuildOutputPath(options.out_dir.c_str(), source.c_str(), output) == kPass) {
      item.output = output;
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

// What the colour check of one source is asked for: refusal under --strict,
// the picture of its misses under --mark-unmatched (its sub-folder made here).
void PrepareStats(Item* item, const Options& options) {
  item->stats.refuse_unmatched = options.strict ? 1 : 0;
  if (options.mark_dir.empty() || item->output.empty()) return;
  item->mark_path = MarkPath(item->output, options.out_dir, options.mark_dir);
  const std::size_t separator = item->mark_path.rfind(kPathSeparator);
  if (separator > options.mark_dir.size()) {
    static std::mutex folders;
    std::lock_guard<std::mutex> lock(folders);
    std::string error;
    MakeDirectories(item->mark_path.substr(0, separator), &error);
  }
  item->stats.mark_path = item->mark_path.c_str();
}

// Collects what the readers print for one source, so it can be shown beside
// that source's line in list order.
std::string ConvertWithDiagnostics(Item* item, const Options& options, const Palette& palette) {
  std::string text;
  std::FILE* capture = options.verbose ? std::tmpfile() : nullptr;
  SetDiagnosticStream(capture);
  PrepareStats(item, options);
  item->result = ConvertSource(item->source.c_str(), options.out_dir.c_str(), options.crop ? 1 : 0,
                               palette, &item->outcome, &item->stats);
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
  entry.result = item.result;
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
      std::fprintf(results, "converted %s -> %s (%s)\n", item.source.c_str(),
                   item.outcome.output_path, DescribeSize(item.outcome, item.stats).c_str());
      auto earlier = written_from->find(item.output);
      if (earlier != written_from->end()) {
        std::fflush(results);
        std::fprintf(stderr, "note: %s replaces the output written from %s\n", item.output.c_str(),
                     earlier->second.c_str());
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
    reason = item.result == kHasUnmatched ? DescribeUnmatched(item.stats.unmatched)
                                          : DescribeConvertResult(item.result);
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

}  // namespace

int Run(const Options& options) {
  const auto start = std::chrono::steady_clock::now();
  Palette palette{};
  if (LoadPalette(options.palette_path, &palette) != kPass) return kExitUsage;
  if (PrepareOutputFolder(options.out_dir) != kPass) return kExitUsage;
  if (!options.mark_dir.empty() && PrepareOutputFolder(options.mark_dir) != kPass) {
    return kExitUsage;
  }
  ReportFile report_file;
  if (OpenReport(options.report_path, &report_file) != kPass) return kExitUsage;
  BatchReport report;
  report.crop = options.crop ? 1 : 0;
  report.strict = options.strict ? 1 : 0;
  CheckPalette(options.palette_path, palette, options.quiet, &report);
  // With the report on standard output, everything else goes to standard error.
  std::FILE* results = options.report_path == "-" ? stderr : stdout;

  Batch batch;
  batch.items = PlanItems(options);
  if (batch.items.empty()) {
    std::fprintf(stderr, "%s: no source files found\n", kProgram);
    return FinishReport(options.report_path, &report_file, ReportJson(report, 0.0)) == kPass
               ? kExitAllConverted
               : kExitSomeSkipped;
  }
  const std::vector<std::vector<std::size_t>> groups = GroupByOutput(batch.items);
  std::atomic<std::size_t> next_group{0};
  std::vector<std::thread> threads = StartWorkers(&batch, groups, &next_group, options, palette);
  bool any_skipped = ReportInOrder(&batch, options, results, &report);
  for (std::thread& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!options.quiet) std::fprintf(stderr, "%s\n", SummaryLine(report, seconds).c_str());
  if (FinishReport(options.report_path, &report_file, ReportJson(report, seconds)) != kPass) {
    any_skipped = true;
  }
  return any_skipped ? kExitSomeSkipped : kExitAllConverted;
}
