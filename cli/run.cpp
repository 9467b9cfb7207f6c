#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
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
#include "cli/sources.h"
#include "convert/job.h"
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

// Collects what the readers print for one source, so it can be shown beside
// that source's line in list order.
std::string ConvertWithDiagnostics(Item* item, const Options& options, const Palette& palette) {
  std::string text;
  std::FILE* capture = options.verbose ? std::tmpfile() : nullptr;
  SetDiagnosticStream(capture);
  item->result = ConvertSource(item->source.c_str(), options.out_dir.c_str(), options.crop ? 1 : 0,
                               palette, &item->outcome);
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

// Prints one item's lines; returns whether it was skipped.
bool ReportItem(const Item& item, const Options& options,
                std::map<std::string, std::string>* written_from) {
  if (options.verbose && !item.diagnostics.empty()) {
    std::fputs(item.diagnostics.c_str(), stdout);
  }
  bool skipped = false;
  if (item.result == kConverted) {
    if (!options.quiet) {
      std::printf("converted %s -> %s (%dx%d)\n", item.source.c_str(), item.outcome.output_path,
                  static_cast<int>(item.outcome.width), static_cast<int>(item.outcome.height));
      auto earlier = written_from->find(item.output);
      if (earlier != written_from->end()) {
        std::fflush(stdout);
        std::fprintf(stderr, "note: %s replaces the output written from %s\n", item.output.c_str(),
                     earlier->second.c_str());
      }
    }
    (*written_from)[item.output] = item.source;
  } else {
    skipped = true;
    std::fflush(stdout);
    std::fprintf(stderr, "skipped %s: %s\n", item.source.c_str(),
                 DescribeConvertResult(item.result));
  }
  std::fflush(stdout);
  return skipped;
}

// Waits for each item in source order and reports it; returns whether any
// was skipped.
bool ReportInOrder(Batch* batch, const Options& options) {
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
    if (ReportItem(batch->items[i], options, &written_from)) any_skipped = true;
    bar.Draw(i + 1);
  }
  bar.Clear();
  return any_skipped;
}

// One job: the groups converted in the order a single worker takes them, on
// this thread, each item reported as soon as every earlier one is.
bool ConvertAndReportInline(Batch* batch, const std::vector<std::vector<std::size_t>>& groups,
                            const Options& options, const Palette& palette) {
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
      if (ReportItem(batch->items[reported], options, &written_from)) any_skipped = true;
      bar.Draw(reported + 1);
    }
  }
  bar.Clear();
  return any_skipped;
}

}  // namespace

int Run(const Options& options) {
  Palette palette{};
  if (LoadPalette(options.palette_path, &palette) != kPass) return kExitUsage;
  if (PrepareOutputFolder(options.out_dir) != kPass) return kExitUsage;

  Batch batch;
  batch.items = PlanItems(options);
  if (batch.items.empty()) {
    std::fprintf(stderr, "%s: no source files found\n", kProgram);
    return kExitAllConverted;
  }
  const std::vector<std::vector<std::size_t>> groups = GroupByOutput(batch.items);
  if (options.jobs <= 1) {
    const bool any_skipped = ConvertAndReportInline(&batch, groups, options, palette);
    return any_skipped ? kExitSomeSkipped : kExitAllConverted;
  }
  std::atomic<std::size_t> next_group{0};
  std::vector<std::thread> threads = StartWorkers(&batch, groups, &next_group, options, palette);
  const bool any_skipped = ReportInOrder(&batch, options);
  for (std::thread& t : threads) t.join();
  return any_skipped ? kExitSomeSkipped : kExitAllConverted;
}
