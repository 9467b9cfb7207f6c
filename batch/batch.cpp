#include "batch/batch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "batch/paths.h"
#include "batch/read_ahead.h"
#include "batch/run_order.h"
#include "convert/output_file.h"
#include "convert/path.h"
#include "formats/diagnostics.h"

namespace {

// A source read, kept until its output is written.
struct Read {
  int result = kConverted;
  int system_error = 0;
  ConvertedPicture picture;
  std::uint64_t budget_bytes = 0;
};

std::size_t FindRoot(std::vector<std::size_t>* parent, std::size_t i) {
  while ((*parent)[i] != i) i = (*parent)[i] = (*parent)[(*parent)[i]];
  return i;
}

// What the colour check of one source is asked for: refusal when strict, the
// picture of its misses in mark_dir (its sub-folder made here), which a dry
// run does not write.
void PrepareStats(BatchItem* item, const BatchSettings& settings) {
  item->stats.refuse_unmatched = settings.strict;
  if (settings.mark_dir.empty() || settings.dry_run || item->output.empty() ||
      !item->mark_refused.empty()) {
    return;
  }
  item->mark_path =
      MarkPath(item->output, settings.out_dir, settings.mark_dir, OutputExtension(settings.format));
  const std::size_t separator = item->mark_path.rfind(kPathSeparator);
  if (separator != std::string::npos && separator > settings.mark_dir.size()) {
    static std::mutex folders;
    std::lock_guard<std::mutex> lock(folders);
    std::string error;
    MakeDirectories(item->mark_path.substr(0, separator), &error);
  }
  item->stats.mark_path = item->mark_path.c_str();
}

// Reads one source within the memory budget, its readers' lines and libpng's
// kept with its item as the settings ask. own: the budget the caller already
// holds. false when the run is stopping.
bool ReadItem(Batch* batch, std::size_t i, std::uint64_t own, Read* read) {
  const BatchSettings& settings = batch->settings;
  BatchItem& item = batch->items[i];
  {
    std::lock_guard<std::mutex> lock(batch->mutex);
    item.started = true;
  }
  if (batch->hooks.before_read) batch->hooks.before_read(i);
  std::FILE* capture = settings.keep_diagnostics ? std::tmpfile() : nullptr;
  SetDiagnosticStream(capture);
  std::string messages;
  SetLibraryMessageSink(&messages);
  bool going_on = true;
  PrepareStats(&item, settings);
  SourceReader source;
  read->result = OpenSource(item.opened.c_str(), &source, &read->system_error);
  // A source small enough is read once, whole: the estimate and the decoders
  // take its bytes. What the colour check learns is asked for only when
  // something shows it.
  SourceStats* const stats = settings.colour_check ? &item.stats : nullptr;
  const auto read_source = [&] {
    return ReadSource(source, settings.crop, *batch->palette, &read->picture, &read->system_error,
                      stats);
  };
  if (read->result == kConverted) {
    read->budget_bytes = EstimateSourceMemory(source);
    going_on = AcquireMemory(&batch->budget, read->budget_bytes, own);
    if (going_on) read->result = read_source();
    // Out of memory beside other workers' sources: once more, alone, as with
    // one job.
    if (going_on && read->result == kDecodeFailed && settings.jobs > 1) {
      // The lines of the first try go: the second prints them again.
      messages.clear();
      if (capture != nullptr) {
        std::fclose(capture);
        capture = std::tmpfile();
        SetDiagnosticStream(capture);
      }
      ReleaseMemory(&batch->budget, read->budget_bytes);
      going_on = AcquireMemory(&batch->budget, read->budget_bytes, own, true);
      if (going_on) {
        item.stats = SourceStats{};
        PrepareStats(&item, settings);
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
  if (settings.keep_library_messages) item.library_messages = std::move(messages);
  return going_on;
}

void FinishItem(Batch* batch, std::size_t i, int result, const ConvertOutcome& outcome,
                std::string reason = std::string()) {
  bool awaited = false;
  {
    std::lock_guard<std::mutex> lock(batch->mutex);
    BatchItem& item = batch->items[i];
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
  if (batch->hooks.finished) batch->hooks.finished(i);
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
void ConvertGroup(Batch* batch, const std::vector<std::size_t>& members) {
  const BatchSettings& settings = batch->settings;
  const std::vector<std::vector<std::size_t>>& early = batch->early;
  KeptReads<Read> kept;
  static const std::vector<std::size_t> kNone;
  const auto read_item = [batch](std::size_t index, std::uint64_t own, Read* read) {
    return ReadItem(batch, index, own, read);
  };
  for (std::size_t i : members) {
    if (batch->stop_signal.load() != 0) return;
    BatchItem& item = batch->items[i];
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
    // A dry run writes nothing: no source needs reading before its turn.
    Read read;
    if (!ReadInTurn(i, settings.dry_run ? kNone : early[i], &kept, read_item, &read)) return;
    if (batch->stop_signal.load() != 0) return;
    int result = read.result;
    outcome.system_error = read.system_error;
    std::string reason = result != kConverted ? std::move(read.picture.reason) : std::string();
    // A sub-folder of the output folder is made only for a source that
    // converts, so a tree's other files leave no empty folders behind.
    if (result == kConverted && !settings.dry_run && item.folder != settings.out_dir &&
        !IsDirectory(item.folder)) {
      std::string error;
      if (!MakeDirectories(item.folder, &error)) {
        result = kFolderNotCreated;
        reason = error;
      }
    }
    if (result == kConverted && !settings.dry_run) {
      if (batch->hooks.before_write) batch->hooks.before_write(i);
      if (!StartWrite(batch, i)) return;
      const OutputFormat format{settings.format, settings.transparent ? 1 : 0};
      result = WriteConverted(item.output.c_str(), read.picture, *batch->palette,
                              &outcome.system_error, format, item.output_unlisted);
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
    ReleaseMemory(&batch->budget, read.budget_bytes);
    FinishItem(batch, i, result, outcome, std::move(reason));
  }
}

}  // namespace

Batch::~Batch() { JoinBatch(this); }

std::vector<BatchItem> PlanItems(const BatchSettings& settings, std::vector<BatchSource> sources,
                                 const std::optional<FileId>& palette) {
  std::vector<BatchItem> items;
  // The names in each output folder, listed once: an output whose name is not
  // there is new (none is when a folder cannot be listed). The outputs that
  // are there are identified below, all at once, and so are the new ones
  // where that is how their names' lookups are made ahead (kNewOutputsLookedUp).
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
  const auto join_folder = [&settings](const std::string& subfolder) {
    const std::string& folder = settings.out_dir;
    if (subfolder.empty()) return folder;
    if (!folder.empty() && (folder.back() == kPathSeparator || folder.back() == '/')) {
      return folder + subfolder;
    }
    return folder + kPathSeparator + subfolder;
  };
  items.reserve(sources.size());
  // The items whose outputs' identities are asked below, all at once.
  std::vector<std::size_t> asked;
  for (BatchSource& source : sources) {
    BatchItem& item = items.emplace_back();
    item.source = std::move(source.path);
    item.opened = std::move(source.opened);
    item.folder = join_folder(source.subfolder);
    item.in_folder = source.in_folder;
    if (!source.error.empty()) {
      item.result = kFolderNotListed;
      item.reason = std::move(source.error);
    } else {
      item.id = source.id;
    }
    item.output = OutputPathFor(item.folder, item.opened, settings.format);
    if (item.output.empty()) continue;
    item.output_unlisted = !may_exist(item.folder, item.output);
    if (!item.output_unlisted || kNewOutputsLookedUp) asked.push_back(items.size() - 1);
  }
  std::vector<std::string> outputs;
  outputs.reserve(asked.size());
  for (std::size_t i : asked) outputs.push_back(items[i].output);
  const std::vector<PathIdentity> found = IdentifyPaths(outputs, settings.jobs);
  for (std::size_t k = 0; k < asked.size(); ++k) {
    BatchItem& item = items[asked[k]];
    item.output_id = found[k].id;
    // Made since the folder was listed: an output that exists.
    if (item.output_id) item.output_unlisted = false;
  }
  for (BatchItem& item : items) {
    if (item.output.empty()) continue;
    // Read already, but the file must stay for the next run.
    if (palette && item.output_id == palette && !IsRunOutcome(item.result)) {
      item.result = kOutputIsPalette;
      item.reason = "its output would replace the palette";
    }
    item.output_key = OutputKey(item.output, item.output_id);
    item.output_existed = settings.no_clobber && PathExists(item.output);
  }
  return items;
}

RunFiles PlanTargets(const BatchSettings& settings, const std::optional<FileId>& palette,
                     std::vector<BatchItem>* items) {
  RunFiles files;
  files.palette = palette;
  files.folders.push_back(settings.out_dir);
  if (!settings.mark_dir.empty()) files.folders.push_back(settings.mark_dir);
  std::set<FileId> sources;
  for (const BatchItem& item : *items) {
    if (item.id) {
      files.sources.push_back(*item.id);
      sources.insert(*item.id);
    }
    if (item.output_id) files.existing.push_back(*item.output_id);
    if (!item.output.empty()) files.outputs.push_back(item.output);
  }
  if (settings.mark_dir.empty() || settings.dry_run) return files;
  for (BatchItem& item : *items) {
    if (item.output.empty()) continue;
    const std::string mark = MarkPath(item.output, settings.out_dir, settings.mark_dir);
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

std::vector<std::vector<std::size_t>> GroupItems(
    const std::vector<BatchItem>& items, const std::vector<std::vector<std::size_t>>& early) {
  std::vector<std::size_t> parent(items.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  std::unordered_map<std::string_view, std::size_t> first_of_output;
  first_of_output.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].output.empty()) continue;
    auto [it, inserted] = first_of_output.try_emplace(items[i].output_key, i);
    if (!inserted) parent[FindRoot(&parent, i)] = FindRoot(&parent, it->second);
    for (std::size_t j : early[i]) parent[FindRoot(&parent, j)] = FindRoot(&parent, i);
  }
  // Groups in the order of their first items; a root is an item's position.
  constexpr std::size_t kNoGroup = SIZE_MAX;
  std::vector<std::size_t> group_of_root(items.size(), kNoGroup);
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::size_t& group = group_of_root[FindRoot(&parent, i)];
    if (group == kNoGroup) {
      group = groups.size();
      groups.emplace_back();
    }
    groups[group].push_back(i);
  }
  return groups;
}

void StartBatch(Batch* batch, const Palette& palette) {
  batch->palette = &palette;
  {
    std::lock_guard<std::mutex> lock(batch->budget.mutex);
    batch->budget.total =
        batch->settings.memory_bytes != 0 ? batch->settings.memory_bytes : DefaultMemoryBudget();
  }
  // The files' identities were taken while the list was made: none is asked twice.
  std::vector<std::optional<FileId>> sources, outputs;
  for (const BatchItem& item : batch->items) {
    sources.push_back(item.id);
    outputs.push_back(item.output_id);
  }
  batch->early = PlanEarlyReads(sources, outputs);
  batch->groups = GroupItems(batch->items, batch->early);
  auto work = [batch]() {
    SetDiagnosticStream(nullptr);
    for (std::size_t g; (g = batch->next_group.fetch_add(1)) < batch->groups.size();) {
      ConvertGroup(batch, batch->groups[g]);
    }
  };
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(batch->settings.jobs, batch->groups.size()));
  // Under a tight address-space limit a thread (its stack) may not be had:
  // the run goes on with the workers it got, or with none, on this thread.
  try {
    for (unsigned t = 0; t < workers; ++t) {
      if (batch->hooks.thread_available && !batch->hooks.thread_available()) break;
      batch->threads.emplace_back(work);
    }
  } catch (const std::system_error&) {
  }
  if (batch->threads.empty()) work();
}

// The receiver's waits: for the source this many after the next, at most this long.
constexpr std::size_t kReportBurst = 32;
constexpr std::chrono::milliseconds kReportBurstWait{10};

std::size_t DeliverInOrder(Batch* batch, const std::function<void(std::size_t)>& on_done) {
  for (std::size_t i = 0; i < batch->items.size(); ++i) {
    {
      std::unique_lock<std::mutex> lock(batch->mutex);
      auto stopped = [&] { return batch->stop_signal.load() != 0; };
      if (!batch->items[i].done && !stopped()) {
        // Sources quicker than a wake-up are handed over in bursts: the
        // receiver waits for a later one, a short while, before this one.
        const std::size_t later = std::min(i + kReportBurst, batch->items.size() - 1);
        batch->waiting_for = later;
        batch->changed.wait_for(lock, kReportBurstWait,
                                [&] { return batch->items[later].done || stopped(); });
        batch->waiting_for = i;
        batch->changed.wait(lock, [&] { return batch->items[i].done || stopped(); });
      }
    }
    if (batch->stop_signal.load() != 0) return i;
    on_done(i);
    if (batch->stop_signal.load() != 0) return i + 1;
  }
  return batch->items.size();
}

void StopBatch(Batch* batch, int signal) {
  int none = 0;
  batch->stop_signal.compare_exchange_strong(none, signal);
  StopMemoryBudget(&batch->budget);
  std::lock_guard<std::mutex> lock(batch->mutex);
  batch->changed.notify_all();
}

void EndStoppedBatch(Batch* batch, const std::function<void()>& report) {
  RemoveTemporaryOutputs();
  StopMemoryBudget(&batch->budget);
  std::unique_lock<std::mutex> lock(batch->mutex);
  batch->changed.wait(lock, [&] {
    return std::none_of(batch->items.begin(), batch->items.end(),
                        [](const BatchItem& item) { return item.writing; });
  });
  report();
}

void JoinBatch(Batch* batch) {
  for (std::thread& thread : batch->threads) {
    if (thread.joinable()) thread.join();
  }
}

std::string MarkPath(const std::string& output, const std::string& out_dir,
                     const std::string& mark_dir, const char* extension) {
  std::string below;
  if (output.compare(0, out_dir.size(), out_dir) == 0) {
    below = output.substr(out_dir.size());
  } else {
    below = FindLastSeparator(output.c_str());
  }
  const std::size_t start = below.find_first_not_of(kPathSeparator);
  below = start == std::string::npos ? "" : below.substr(start);
  const std::size_t extension_bytes = std::strlen(extension);
  if (below.size() >= extension_bytes &&
      below.compare(below.size() - extension_bytes, extension_bytes, extension) == 0) {
    below.resize(below.size() - extension_bytes);
  }
  return mark_dir + kPathSeparator + below + ".unmatched.png";
}
