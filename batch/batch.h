// The batch: a list of sources planned into items, grouped by output,
// converted by workers within a shared memory budget and handed back one by
// one in list order. The command line and the tests drive it; what is printed
// of each item is the caller's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/memory_budget.h"
#include "convert/file_access.h"
#include "convert/job.h"
#include "convert/output_format.h"
#include "convert/palette.h"
#include "convert/source_stats.h"

// A source's outcomes that are the run's own, beside ConvertSource's (which
// are never negative); the item's reason says more.
constexpr int kOutputExists = -1;      // -n, and the output was there before the run
constexpr int kFolderNotListed = -2;   // a folder given, or met in a walk, could not be listed
constexpr int kFolderNotCreated = -3;  // the output's sub-folder could not be created
constexpr int kOutputIsPalette = -4;   // its output would replace the palette

inline bool IsRunOutcome(int result) { return result < 0; }

// One source of the list, as the arguments were expanded.
struct BatchSource {
  std::string path;          // as given, or the folder as given, a separator and the names below it
  std::string opened;        // what is opened: path (on Windows with '/' turned into '\')
  std::string subfolder;     // where its output goes below the output folder; empty for its top
  std::string error;         // a folder that could not be listed: why (path is the folder)
  std::optional<FileId> id;  // what the file is, when it could be told
  bool in_folder = false;    // found in a folder given, not named itself
};

// What the run's items are to do.
struct BatchSettings {
  std::string out_dir;
  std::string mark_dir;  // where the pictures of misses go; empty for none
  int format = kOutputPcx;
  bool transparent = false;
  bool crop = false;
  bool strict = false;  // a source with a colour the palette lacks is refused
  bool dry_run = false;
  bool no_clobber = false;
  bool keep_diagnostics = false;      // the readers' lines, kept with each item
  bool keep_library_messages = true;  // libpng's lines, kept with each item
  bool colour_check = true;           // whether what the colour check learns is asked for
  unsigned jobs = 1;
  std::uint64_t memory_bytes = 0;  // the workers' shared budget; 0: DefaultMemoryBudget
};

// One source of the batch and, once its turn has come, what happened to it.
struct BatchItem {
  std::string source;        // as given: what messages show
  std::string opened;        // what is opened
  std::string folder;        // where its output goes: the output folder or a sub-folder of it
  std::string output;        // empty when the output path can't be derived
  std::string output_key;    // the output's identity, for grouping
  std::optional<FileId> id;  // the source's, when it is to be read
  std::optional<FileId> output_id;  // the output's, when it exists before the run
  // For the run's own outcomes (IsRunOutcome), or the reader's words for a
  // refusal; for kFolderNotCreated the system's words only (the folder is
  // item.folder).
  std::string reason;
  std::string mark_refused;      // why its picture of misses is not written
  bool output_existed = false;   // before the run, checked for no_clobber
  bool output_unlisted = false;  // not in its folder when the run was planned
  bool in_folder = false;        // found in a folder given, not named itself
  int result = kConverted;
  ConvertOutcome outcome;
  std::string diagnostics;       // the readers' lines, with keep_diagnostics
  std::string library_messages;  // libpng's lines, with keep_library_messages
  bool done = false;
  bool started = false;  // a worker has begun to read it
  bool writing = false;  // its output is being written
  SourceStats stats;
  std::string mark_path;
};

// The files the run's targets (the report) must not be.
struct RunFiles {
  std::vector<FileId> sources;
  std::optional<FileId> palette;
  std::vector<FileId> existing;      // outputs and marks that exist before the run
  std::vector<std::string> outputs;  // outputs and marks, by the name they are written under
  std::vector<std::string> folders;  // the output and marks folders, created by the run
};

// Called on a worker's thread with an item's position; tests force an order
// of the workers with them.
struct BatchHooks {
  std::function<void(std::size_t)> before_read;   // the item is about to be opened
  std::function<void(std::size_t)> before_write;  // its output is about to be written
  std::function<void(std::size_t)> finished;      // its outcome is set
  // Asked on the starting thread before each worker's thread is started;
  // false: it cannot be had, as when the system refuses one.
  std::function<bool()> thread_available;
};

// A batch while it runs. Items are planned into it, StartBatch sets the
// workers going, DeliverInOrder hands the items back.
struct Batch {
  BatchSettings settings;
  std::vector<BatchItem> items;
  BatchHooks hooks;
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<int> stop_signal{0};  // set once the run is to stop
  MemoryBudget budget;
  // The item the reporter waits for: only its end wakes the reporter, so
  // items done ahead of it cost no wake-up each.
  std::size_t waiting_for = 0;
  // Set by StartBatch.
  const Palette* palette = nullptr;
  std::vector<std::vector<std::size_t>> early;   // PlanEarlyReads of the items
  std::vector<std::vector<std::size_t>> groups;  // GroupItems of the items
  std::atomic<std::size_t> next_group{0};
  std::vector<std::thread> threads;

  Batch() = default;
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch();
};

// The items of sources, in their order: each one's output path, whether that
// exists, and the run's own refusals (a folder not listed, an output that
// would replace the palette). palette: the palette file's identity, if known.
std::vector<BatchItem> PlanItems(const BatchSettings& settings, std::vector<BatchSource> sources,
                                 const std::optional<FileId>& palette);

// The files the run's other targets must not be. Each item's picture of
// misses is planned like its output: one that would take the place of a
// source or of the palette is not written (mark_refused says why).
RunFiles PlanTargets(const BatchSettings& settings, const std::optional<FileId>& palette,
                     std::vector<BatchItem>* items);

// Sources writing the same output form one group, converted in list order by
// one worker, so the later source wins whatever the number of workers. A
// source whose file is an earlier source's output (early) joins that group,
// so it is read before that output is written.
std::vector<std::vector<std::size_t>> GroupItems(
    const std::vector<BatchItem>& items, const std::vector<std::vector<std::size_t>>& early);

// Plans the early reads and the groups of batch's items and starts up to
// settings.jobs workers (at least one: on this thread when no thread can be
// had, in which case all is done before it returns). palette must outlive
// the batch's workers.
void StartBatch(Batch* batch, const Palette& palette);

// Waits for each item in list order and calls on_done with its position;
// returns the position of the first item not handed over: the number of
// items, or less when the run was stopped (on_done may stop it).
std::size_t DeliverInOrder(Batch* batch, const std::function<void(std::size_t)>& on_done);

// Stops the run: no item is begun or written from now on and the workers
// waiting for memory give up. The first signal given is kept. Safe from any
// thread, before or after StartBatch.
void StopBatch(Batch* batch, int signal);

// The end of a stopped run: the temporaries in flight are removed, so no
// output is left half-written; once the writes they cut have ended, with the
// items held still, report is called. From then on no output is renamed into
// place: the disk holds what the items done say.
void EndStoppedBatch(Batch* batch, const std::function<void()>& report);

// Waits for the workers to end.
void JoinBatch(Batch* batch);

// Where the picture of a source's misses goes: its output's path below
// out_dir, put below mark_dir, with the output's extension (".pcx") replaced
// by ".unmatched.png".
std::string MarkPath(const std::string& output, const std::string& out_dir,
                     const std::string& mark_dir, const char* extension = ".pcx");
