// quorvane-convert: converts image files into palette-matched PCX files from
// the command line, with the same engine and output bytes as the window.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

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
#include "convert/job.h"
#include "convert/palette.h"
#include "formats/diagnostics.h"
#include "formats/stream.h"

namespace {

constexpr int kExitAllConverted = 0;
constexpr int kExitSomeSkipped = 1;
constexpr int kExitUsage = 2;
constexpr char kProgram[] = "quorvane-convert";

struct Options {
  std::string palette_path;
  std::string out_dir;
  bool crop = false;
  unsigned jobs = 1;
  bool verbose = false;
  bool quiet = false;
  std::vector<std::string> sources;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// One source of the batch and, once its turn has come, what happened to it.
struct Item {
  std::string source;
  std::string output;  // empty when the output path can't be derived
  int result = kConverted;
  ConvertOutcome outcome;
  std::string diagnostics;
  bool done = false;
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

// Sources in argument order, folders expanded to the regular files directly
// inside them in name order, each absolute path taken once.
std::vector<std::string> ExpandSources(const std::vector<std::string>& arguments) {
  std::vector<std::string> sources;
  std::set<std::string> seen;
  auto add = [&](const std::string& path) {
    std::string absolute = AbsolutePath(path);
    if (seen.insert(absolute).second) sources.push_back(std::move(absolute));
  };
  for (const std::string& argument : arguments) {
    if (IsDirectory(argument)) {
      for (const std::string& file : RegularFilesIn(argument)) add(file);
    } else {
      add(argument);
    }
  }
  return sources;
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

class ProgressBar {
 public:
  ProgressBar(std::size_t total, bool enabled) : total_(total), enabled_(enabled) {}

  void Clear() {
    if (enabled_ && drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }

  void Draw(std::size_t done) {
    if (!enabled_ || total_ == 0) return;
    constexpr std::size_t kWidth = 30;
    const std::size_t filled = done * kWidth / total_;
    std::string bar(filled, '#');
    bar.append(kWidth - filled, '.');
    std::fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), done, total_);
    std::fflush(stderr);
    drawn_ = true;
  }

 private:
  std::size_t total_;
  bool enabled_;
  bool drawn_ = false;
};

int Run(const Options& options) {
  Palette palette{};
  if (LoadPalette(options.palette_path, &palette) != kPass) return kExitUsage;
  if (PrepareOutputFolder(options.out_dir) != kPass) return kExitUsage;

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
  if (items.empty()) {
    std::fprintf(stderr, "%s: no source files found\n", kProgram);
    return kExitAllConverted;
  }

  // Sources writing the same output form one group, converted in list order by
  // one worker, so the later source wins whatever the number of workers.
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

  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<std::size_t> next_group{0};
  auto work = [&]() {
    SetDiagnosticStream(nullptr);
    for (std::size_t g; (g = next_group.fetch_add(1)) < groups.size();) {
      for (std::size_t i : groups[g]) {
        std::string text = ConvertWithDiagnostics(&items[i], options, palette);
        std::lock_guard<std::mutex> lock(mutex);
        items[i].diagnostics = std::move(text);
        items[i].done = true;
        changed.notify_all();
      }
    }
  };
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(options.jobs, groups.size()));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < workers; ++t) threads.emplace_back(work);

  ProgressBar bar(items.size(), !options.quiet && QV_ISATTY(QV_FILENO(stderr)) != 0);
  std::map<std::string, std::string> written_from;  // output path -> source
  bool any_skipped = false;
  bar.Draw(0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return items[i].done; });
    }
    const Item& item = items[i];
    bar.Clear();
    if (options.verbose && !item.diagnostics.empty()) {
      std::fputs(item.diagnostics.c_str(), stdout);
    }
    if (item.result == kConverted) {
      if (!options.quiet) {
        std::printf("converted %s -> %s (%dx%d)\n", item.source.c_str(), item.outcome.outputPath,
                    static_cast<int>(item.outcome.width), static_cast<int>(item.outcome.height));
        auto earlier = written_from.find(item.output);
        if (earlier != written_from.end()) {
          std::fflush(stdout);
          std::fprintf(stderr, "note: %s replaces the output written from %s\n",
                       item.output.c_str(), earlier->second.c_str());
        }
      }
      written_from[item.output] = item.source;
    } else {
      any_skipped = true;
      std::fflush(stdout);
      std::fprintf(stderr, "skipped %s: %s\n", item.source.c_str(),
                   DescribeConvertResult(item.result));
    }
    std::fflush(stdout);
    bar.Draw(i + 1);
  }
  bar.Clear();
  for (std::thread& t : threads) t.join();
  return any_skipped ? kExitSomeSkipped : kExitAllConverted;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{
      "Converts PCX, BMP and PNG images into 8-bit run-length-encoded PCX files that all carry "
      "one 256-colour palette. Every pixel is matched exactly to the palette; colours the "
      "palette lacks become index 0, the background.",
      kProgram};
  app.add_option("-p,--palette", options.palette_path, "ACT palette file (exactly 768 bytes)")
      ->required();
  app.add_option("-o,--out", options.out_dir, "Output folder (created when missing)")->required();
  app.add_flag("-c,--crop", options.crop, "Crop every picture to its non-background content");
  app.add_option("-j,--jobs", options.jobs, "Sources converted in parallel")
      ->check(CLI::Range(1u, 256u));
  CLI::Option* verbose =
      app.add_flag("-v,--verbose", options.verbose, "Also print the readers' diagnostic lines");
  CLI::Option* quiet = app.add_flag("-q,--quiet", options.quiet, "Print only errors");
  verbose->excludes(quiet);
  app.add_option("SOURCE", options.sources,
                 "Image files, or folders whose files directly inside are taken in name order")
      ->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }
  return Run(options);
}
