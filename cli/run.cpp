#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <system_error>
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

#include "cli/interrupt.h"
#include "batch/memory_budget.h"
#include "batch/paths.h"
#include "cli/printable.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/sources.h"
#include "cli/targets.h"
#include "convert/file_access.h"
#include "convert/job.h"
#include "convert/output_file.h"
#include "convert/palette.h"
#include "convert/palette_file.h"
#include "batch/run_order.h"
#include "formats/diagnostics.h"
#include "formats/stream.h"

namespace {

// One source of the batch and, once its turn has come, what happened to it.
struct Item {
  std::string source;        // as given: what messages show
  std::string opened;        // what is opened
  std::string folder;        // where its output goes: the output folder or a sub-folder of it
  std::string output;        // empty when the output path can't be derived
  std::string output_key;    // the output's identity, for grouping
  std::optional<FileId> id;  // the source's, when it is to be read
  std::optional<FileId> output_id;  // the output's, when it exists before the run
  std::string reason;               // for the run's own outcomes (IsRunOutcome)
  std::string mark_refused;         // why its picture of misses is not written
  bool output_existed = false;      // before the run, checked for --no-clobber
  int result = kConverted;
  ConvertOutcome outcome;
  std::string diagnostics;       // the readers' lines, kept with --verbose
  std::string library_messages;  // libpng's lines, kept unless --quiet
  bool done = false;
  bool started = false;  // a worker has begun to read it
  bool writing = false;  // its output is being written
  SourceStats stats;
  std::string mark_path;
};

// Items finished by the workers, waited for in source order by the reporter.
struct Batch {
  std::vector<Item> items;
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<int> stop_signal{0};  // set once the run is to stop
  MemoryBudget* budget = nullptr;
  // The item the reporter waits for: only its end wakes the reporter, so
  // items done ahead of it cost no wake-up each.
  std::size_t waiting_for = 0;
};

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
  const int read = from_image ? ReadImagePalette(file.get(), *palette, &info, &error)
                              : ReadPaletteFile(file.get(), *palette, &info, &error);
  SetDiagnosticStream(diagnostics);
  if (read != kPass) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, name.c_str(), Shown(error).c_str());
    return kFail;
  }
  *loaded = info;
  if (options.verbose) {
    std::string line = "palette " + name + ": " + DescribePaletteFile(info) + ", " +
                       std::to_string(info.colours) + (info.colours == 1 ? " colour" : " colours");
    if (info.kind == kPaletteFileActCounted) {
      line += info.transparent < 0 ? ", no transparent index"
                                   : ", transparent index " + std::to_string(info.transparent);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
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

std::vector<Item> PlanItems(const Options& options, const std::optional<FileId>& palette) {
  std::vector<Item> items;
  // The names in each output folder, listed once: only an output whose name
  // is there is asked for its identity (none when a folder cannot be listed).
  std::map<std::string, std::optional<std::set<std::string>>> listed;
  const auto may_exist = [&listed](const std::string& folder, const std::string& output) {
    auto [it, inserted] = listed.try_emplace(folder);
    if (inserted) {
      std::set<std::string> names;
      if (ListNames(folder.empty() ? std::string(".") : folder, &names)) {
        it->second = std::move(names);
      }
    }
    if (!it->second) return true;
    const std::size_t separator = output.rfind(kPathSeparator);
    return it->second->count(separator == std::string::npos ? output
                                                            : output.substr(separator + 1)) != 0;
  };
  std::vector<BatchSource> sources =
      ExpandSources(options.sources, options.recursive, RunFolders(options));
  items.reserve(sources.size());
  for (BatchSource& source : sources) {
    Item item;
    item.source = std::move(source.path);
    item.opened = std::move(source.opened);
    item.folder = JoinFolder(options.out_dir, source.subfolder);
    if (!source.error.empty()) {
      item.result = kFolderNotListed;
      item.reason = std::move(source.error);
    } else {
      item.id = source.id;
    }
    item.output = OutputPathFor(item.folder, item.opened, options.format);
    if (!item.output.empty()) {
      FileId id;
      if (may_exist(item.folder, item.output) && GetFileId(item.output.c_str(), &id) == kPass) {
        item.output_id = id;
      }
      // Read already, but the file must stay for the next run.
      if (palette && item.output_id == palette && !IsRunOutcome(item.result)) {
        item.result = kOutputIsPalette;
        item.reason = "its output would replace the palette";
      }
      item.output_key = OutputKey(item.output, item.output_id);
      item.output_existed = options.no_clobber && PathExists(item.output);
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The files the run's other targets must not be. Each item's picture of
// misses is planned like its output: one that would take the place of a
// source or of the palette is not written (it says so).
RunFiles PlanTargets(const Options& options, const std::optional<FileId>& palette,
                     std::vector<Item>* items) {
  RunFiles files;
  files.palette = palette;
  files.folders.push_back(options.out_dir);
  if (!options.mark_dir.empty()) files.folders.push_back(options.mark_dir);
  std::set<FileId> sources;
  for (const Item& item : *items) {
    if (item.id) {
      files.sources.push_back(*item.id);
      sources.insert(*item.id);
    }
    if (item.output_id) files.existing.push_back(*item.output_id);
    if (!item.output.empty()) files.outputs.push_back(item.output);
  }
  if (options.mark_dir.empty() || options.dry_run) return files;
  for (Item& item : *items) {
    if (item.output.empty()) continue;
    const std::string mark = MarkPath(item.output, options.out_dir, options.mark_dir);
    files.outputs.push_back(mark);
    FileId id;
    if (GetFileId(mark.c_str(), &id) != kPass) continue;
    files.existing.push_back(id);
    if (sources.count(id) != 0) {
      item.mark_refused = "it is a source of this run";
    } else if (palette == id) {
      item.mark_refused = "it is the palette";
    }
    if (!item.mark_refused.empty()) item.mark_path = mark;
  }
  return files;
}

std::size_t FindRoot(std::vector<std::size_t>* parent, std::size_t i) {
  while ((*parent)[i] != i) i = (*parent)[i] = (*parent)[(*parent)[i]];
  return i;
}

// Sources writing the same output form one group, converted in list order by
// one worker, so the later source wins whatever the number of workers. A
// source whose file is an earlier source's output joins that group, so it is
// read before that output is written.
std::vector<std::vector<std::size_t>> GroupItems(
    const std::vector<Item>& items, const std::vector<std::vector<std::size_t>>& early) {
  std::vector<std::size_t> parent(items.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  std::map<std::string, std::size_t> first_of_output;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].output.empty()) continue;
    auto [it, inserted] = first_of_output.try_emplace(items[i].output_key, i);
    if (!inserted) parent[FindRoot(&parent, i)] = FindRoot(&parent, it->second);
    for (std::size_t j : early[i]) parent[FindRoot(&parent, j)] = FindRoot(&parent, i);
  }
  std::map<std::size_t, std::size_t> group_of_root;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto [it, inserted] = group_of_root.try_emplace(FindRoot(&parent, i), groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

// A source read, kept until its output is written.
struct Read {
  int result = kConverted;
  int system_error = 0;
  ConvertedPicture picture;
  std::uint64_t budget_bytes = 0;
};

// What the colour check of one source is asked for: refusal under --strict,
// the picture of its misses under --mark-unmatched (its sub-folder made here),
// which a dry run does not write.
void PrepareStats(Item* item, const Options& options) {
  item->stats.refuse_unmatched = options.strict;
  if (options.mark_dir.empty() || options.dry_run || item->output.empty() ||
      !item->mark_refused.empty()) {
    return;
  }
  item->mark_path =
      MarkPath(item->output, options.out_dir, options.mark_dir, OutputExtension(options.format));
  const std::size_t separator = item->mark_path.rfind(kPathSeparator);
  if (separator != std::string::npos && separator > options.mark_dir.size()) {
    static std::mutex folders;
    std::lock_guard<std::mutex> lock(folders);
    std::string error;
    MakeDirectories(item->mark_path.substr(0, separator), &error);
  }
  item->stats.mark_path = item->mark_path.c_str();
}

// Whether anything the run prints or writes shows what the colour check
// learns of a source.
bool ShowsColourCheck(const Options& options) {
  return !options.quiet || options.strict || !options.report_path.empty() ||
         !options.mark_dir.empty();
}

// Reads one source within the memory budget, its readers' lines (--verbose)
// and libpng's (unless --quiet) kept with its item. own: the budget the
// caller already holds. false when the run is stopping.
bool ReadItem(Batch* batch, std::size_t i, std::uint64_t own, const Options& options,
              const Palette& palette, Read* read) {
  Item& item = batch->items[i];
  {
    std::lock_guard<std::mutex> lock(batch->mutex);
    item.started = true;
  }
  std::FILE* capture = options.verbose ? std::tmpfile() : nullptr;
  SetDiagnosticStream(capture);
  std::string messages;
  SetLibraryMessageSink(&messages);
  bool going_on = true;
  PrepareStats(&item, options);
  SourceReader source;
  read->result = OpenSource(item.opened.c_str(), &source, &read->system_error);
  // A source small enough is read once, whole: the estimate and the decoders
  // take its bytes. What the colour check learns is asked for only when
  // something shows it: a warning, the summary, the report, --strict or a
  // picture of the misses.
  SourceStats* const stats = ShowsColourCheck(options) ? &item.stats : nullptr;
  const auto read_source = [&] {
    return ReadSource(source, options.crop, palette, &read->picture, &read->system_error, stats);
  };
  if (read->result == kConverted) {
    read->budget_bytes = EstimateSourceMemory(source);
    going_on = AcquireMemory(batch->budget, read->budget_bytes, own);
    if (going_on) read->result = read_source();
    // Out of memory beside other workers' sources: once more, alone, as with
    // one job.
    if (going_on && read->result == kDecodeFailed && options.jobs > 1) {
      // The lines of the first try go: the second prints them again.
      messages.clear();
      if (capture != nullptr) {
        std::fclose(capture);
        capture = std::tmpfile();
        SetDiagnosticStream(capture);
      }
      ReleaseMemory(batch->budget, read->budget_bytes);
      going_on = AcquireMemory(batch->budget, read->budget_bytes, own, true);
      if (going_on) {
        item.stats = SourceStats{};
        PrepareStats(&item, options);
        read->result = read_source();
      }
    }
    if (!going_on) read->budget_bytes = 0;
  }
  source = SourceReader{};
  SetDiagnosticStream(nullptr);
  SetLibraryMessageSink(nullptr);
  std::string text;
  if (capture != nullptr) {
    std::rewind(capture);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) text.append(buffer, n);
    std::fclose(capture);
  }
  std::lock_guard<std::mutex> lock(batch->mutex);
  item.diagnostics = std::move(text);
  if (!options.quiet) item.library_messages = std::move(messages);
  return going_on;
}

void FinishItem(Batch* batch, std::size_t i, int result, const ConvertOutcome& outcome,
                std::string reason = std::string()) {
  bool awaited = false;
  {
    std::lock_guard<std::mutex> lock(batch->mutex);
    Item& item = batch->items[i];
    item.result = result;
    if (!reason.empty()) item.reason = std::move(reason);
    item.outcome = outcome;
    item.done = true;
    item.writing = false;
    // A stopping run waits for the writes in flight.
    awaited = i == batch->waiting_for || batch->stop_signal.load() != 0;
  }
  // Woken after the lock is let go, the reporter need not wait for it again.
  if (awaited) batch->changed.notify_all();
}

// Marks an item's output as being written, unless the run is stopping: a
// stopped run waits for the writes in flight before it says what is on disk.
bool StartWrite(Batch* batch, std::size_t i) {
  std::lock_guard<std::mutex> lock(batch->mutex);
  if (batch->stop_signal.load() != 0) return false;
  batch->items[i].writing = true;
  return true;
}

// A write cut short by the stop: its source is stopped, not skipped.
void EndStoppedWrite(Batch* batch, std::size_t i) {
  {
    std::lock_guard<std::mutex> lock(batch->mutex);
    batch->items[i].writing = false;
  }
  batch->changed.notify_all();
}

// Converts one group in list order. Before an output is written, the later
// sources whose file it is are read and kept.
void ConvertGroup(Batch* batch, const std::vector<std::size_t>& members,
                  const std::vector<std::vector<std::size_t>>& early, const Options& options,
                  const Palette& palette) {
  std::map<std::size_t, Read> kept;
  std::uint64_t kept_bytes = 0;
  for (std::size_t i : members) {
    if (batch->stop_signal.load() != 0) return;
    Item& item = batch->items[i];
    ConvertOutcome outcome;
    std::memcpy(outcome.output_path, item.output.c_str(), item.output.size() + 1);
    if (item.result == kFolderNotListed || item.result == kOutputIsPalette) {
      FinishItem(batch, i, item.result, outcome);
      continue;
    }
    if (item.output.empty()) {
      FinishItem(batch, i, kPathTooLong, outcome);
      continue;
    }
    if (item.output_existed) {
      FinishItem(batch, i, kOutputExists, outcome, "output exists");
      continue;
    }
    Read read;
    if (auto found = kept.find(i); found != kept.end()) {
      read = std::move(found->second);
      kept.erase(found);
      kept_bytes -= read.budget_bytes;
    } else if (!ReadItem(batch, i, kept_bytes, options, palette, &read)) {
      return;
    }
    for (std::size_t later : early[i]) {
      if (options.dry_run || kept.count(later) != 0) continue;
      Read ahead;
      if (!ReadItem(batch, later, kept_bytes + read.budget_bytes, options, palette, &ahead)) {
        return;
      }
      kept_bytes += ahead.budget_bytes;
      kept.emplace(later, std::move(ahead));
    }
    if (batch->stop_signal.load() != 0) return;
    int result = read.result;
    outcome.system_error = read.system_error;
    std::string reason;
    // A sub-folder of the output folder is made only for a source that
    // converts, so a tree's other files leave no empty folders behind.
    if (result == kConverted && !options.dry_run && item.folder != options.out_dir &&
        !IsDirectory(item.folder)) {
      std::string error;
      if (!MakeDirectories(item.folder, &error)) {
        result = kFolderNotCreated;
        reason = "cannot create folder " + Shown(item.folder) + ": " + error;
      }
    }
    if (result == kConverted && !options.dry_run) {
      if (!StartWrite(batch, i)) return;
      const OutputFormat format{options.format, options.transparent ? 1 : 0};
      result =
          WriteConverted(item.output.c_str(), read.picture, palette, &outcome.system_error, format);
      // Once stopping, no temporary is created or renamed into place.
      if (result == kWriteFailed && batch->stop_signal.load() != 0) {
        EndStoppedWrite(batch, i);
        return;
      }
    }
    if (result == kConverted) {
      outcome.width = read.picture.width;
      outcome.height = read.picture.height;
    }
    read.picture.pixels = {};
    ReleaseMemory(batch->budget, read.budget_bytes);
    FinishItem(batch, i, result, outcome, std::move(reason));
  }
}

std::vector<std::thread> StartWorkers(Batch* batch,
                                      const std::vector<std::vector<std::size_t>>& groups,
                                      const std::vector<std::vector<std::size_t>>& early,
                                      std::atomic<std::size_t>* next_group, const Options& options,
                                      const Palette& palette) {
  auto work = [batch, &groups, &early, next_group, &options, &palette]() {
    SetDiagnosticStream(nullptr);
    for (std::size_t g; (g = next_group->fetch_add(1)) < groups.size();) {
      ConvertGroup(batch, groups[g], early, options, palette);
    }
  };
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(options.jobs, groups.size()));
  std::vector<std::thread> threads;
  // Under a tight address-space limit a thread (its stack) may not be had:
  // the run goes on with the workers it got, or with none, on this thread.
  try {
    for (unsigned t = 0; t < workers; ++t) threads.emplace_back(work);
  } catch (const std::system_error&) {
  }
  if (threads.empty()) work();
  return threads;
}

std::string Reason(const Item& item) {
  if (IsRunOutcome(item.result)) return item.reason;
  if (item.result == kHasUnmatched) return DescribeUnmatched(item.stats.unmatched);
  return DescribeSkip(item.result, item.outcome.system_error);
}

// Adds an item to the batch report; returns whether it failed in part: its
// picture of misses could not be written.
bool RecordItem(const Item& item, const std::string& reason, BatchReport* report) {
  ReportSource entry;
  entry.source = item.source;
  entry.result = item.result;
  entry.reason = reason;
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
bool ReportItem(const Item& item, Reporting* to) {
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

// The end of a stopped run: the temporaries in flight go first, so no output
// is left half-written; once the writes they cut have ended, what was done is
// reported, each source begun and not done as stopped, and the process ends
// with 128 + the signal's number.
[[noreturn]] void EndStopped(Batch* batch, std::size_t next, Reporting* to) {
  // From here on no output is renamed into place: the disk holds what the
  // items done say.
  RemoveTemporaryOutputs();
  StopMemoryBudget(batch->budget);
  const int signal = batch->stop_signal.load();
  std::size_t converted = 0;
  {
    std::unique_lock<std::mutex> lock(batch->mutex);
    batch->changed.wait(lock, [&] {
      return std::none_of(batch->items.begin(), batch->items.end(),
                          [](const Item& item) { return item.writing; });
    });
    for (std::size_t i = 0; i < batch->items.size(); ++i) {
      const Item& item = batch->items[i];
      if (item.done && item.result == kConverted) ++converted;
      if (i < next) continue;
      if (item.done) {
        ReportItem(item, to);
      } else if (item.started) {
        FlushResults(to);
        std::fprintf(stderr, "stopped %s\n", Shown(item.source).c_str());
      }
    }
  }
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

void Stop(Batch* batch, int signal) {
  int none = 0;
  batch->stop_signal.compare_exchange_strong(none, signal);
  StopMemoryBudget(batch->budget);
  std::lock_guard<std::mutex> lock(batch->mutex);
  batch->changed.notify_all();
}

// Waits for each item in source order and reports it; returns whether any
// was skipped. A stop signal, or standard output closed under it, ends the
// process from here.
bool ReportInOrder(Batch* batch, Reporting* to) {
  const Options& options = *to->options;
  ProgressBar bar(batch->items.size(), !options.quiet && QV_ISATTY(QV_FILENO(stderr)) != 0);
  bool any_skipped = false;
  bar.Draw(0);
  for (std::size_t i = 0; i < batch->items.size(); ++i) {
    {
      std::unique_lock<std::mutex> lock(batch->mutex);
      batch->waiting_for = i;
      batch->changed.wait(lock,
                          [&] { return batch->items[i].done || batch->stop_signal.load() != 0; });
    }
    bar.Clear();
    if (batch->stop_signal.load() != 0) EndStopped(batch, i, to);
    if (ReportItem(batch->items[i], to)) any_skipped = true;
    FlushResults(to);
    if (to->results_closed) {
      Stop(batch, kSignalBrokenPipe);
      EndStopped(batch, i + 1, to);
    }
    bar.Draw(i + 1);
  }
  bar.Clear();
  return any_skipped;
}

}  // namespace

int Run(const Options& options) {
  const auto start = std::chrono::steady_clock::now();
  Batch batch;
  MemoryBudget budget;
  budget.total = options.memory_bytes != 0 ? options.memory_bytes : DefaultMemoryBudget();
  batch.budget = &budget;
  WatchStopSignals([&batch](int signal) { Stop(&batch, signal); });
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
  batch.items = PlanItems(options, palette_id);
  if (batch.items.empty()) {
    std::fprintf(stderr, "%s: no source files found\n", kProgram);
    return kExitUsage;
  }
  // Every target is checked before anything is created; a dry run checks
  // what the run would refuse.
  RunFiles files = PlanTargets(options, palette_id, &batch.items);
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
  // The files' identities were taken while the list was made: none is asked twice.
  std::vector<std::optional<FileId>> sources, outputs;
  for (const Item& item : batch.items) {
    sources.push_back(item.id);
    outputs.push_back(item.output_id);
  }
  const std::vector<std::vector<std::size_t>> early = PlanEarlyReads(sources, outputs);
  const std::vector<std::vector<std::size_t>> groups = GroupItems(batch.items, early);
  std::atomic<std::size_t> next_group{0};
  std::vector<std::thread> threads =
      StartWorkers(&batch, groups, early, &next_group, options, palette);
  bool any_skipped = ReportInOrder(&batch, &to);
  for (std::thread& t : threads) t.join();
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
