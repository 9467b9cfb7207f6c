// The batch driven in-process: results handed back in list order, sources
// sharing an output kept on one worker, early reads, the memory budget and
// stopping. The order of the workers is forced through the batch's hooks.
#include "batch/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "convert/job.h"
#include "convert/source_kinds.h"
#include "formats/source_reader.h"
#include "testing/cli_helpers.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace fs = std::filesystem;

namespace {

// Steps the workers have reached ("read 0", "write 1", "done 2"), waited for
// by other workers. The bound only keeps a broken batch from hanging the
// test; a wait that meets it fails the test.
class Steps {
 public:
  void Reach(const std::string& step) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reached_.push_back(step);
    }
    changed_.notify_all();
  }

  bool WaitFor(const std::vector<std::string>& steps) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const std::string& step : steps) {
        if (std::find(reached_.begin(), reached_.end(), step) == reached_.end()) return false;
      }
      return true;
    });
  }

  std::vector<std::string> Reached() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reached_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> reached_;
};

class BatchTest : public testing::Test {
 protected:
  void SetUp() override {
    out_ = dir_.File("out");
    fs::create_directories(out_);
    batch_.settings.out_dir = out_;
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_.File(name);
    fs::create_directories(fs::path(path).parent_path());
    WriteFileBytes(path, bytes);
    return path;
  }

  // The batch's items planned from paths, as the command line lists them.
  void Plan(const std::vector<std::string>& paths) {
    std::vector<BatchSource> sources;
    for (const std::string& path : paths) {
      BatchSource source;
      source.path = path;
      source.opened = path;
      FileId id;
      if (GetFileId(path.c_str(), &id) == kPass) source.id = id;
      sources.push_back(source);
    }
    batch_.items = PlanItems(batch_.settings, sources, std::nullopt);
  }

  // Every step the workers reach is recorded.
  void RecordSteps() {
    batch_.hooks.before_read = [this](std::size_t i) { steps_.Reach("read " + Index(i)); };
    batch_.hooks.before_write = [this](std::size_t i) { steps_.Reach("write " + Index(i)); };
    batch_.hooks.finished = [this](std::size_t i) { steps_.Reach("done " + Index(i)); };
  }

  // Runs the batch to its end; the positions in the order they were handed back.
  std::vector<std::size_t> Run() {
    std::vector<std::size_t> delivered;
    StartBatch(&batch_, palette_);
    EXPECT_EQ(DeliverInOrder(&batch_, [&](std::size_t i) { delivered.push_back(i); }),
              batch_.items.size());
    JoinBatch(&batch_);
    return delivered;
  }

  // The bytes ConvertSource writes for source.
  Bytes Converted(const std::string& source) {
    ScopedTempDir folder;
    ConvertOutcome outcome;
    EXPECT_EQ(
        ConvertSource(source.c_str(), folder.path().string().c_str(), false, palette_, &outcome),
        kConverted);
    return ReadFileBytes(outcome.output_path);
  }

  static std::string Index(std::size_t i) { return std::to_string(i); }

  ScopedTempDir dir_;
  std::string out_;
  const Palette palette_ = Reversed(DistinctPalette());
  Batch batch_;
  Steps steps_;
};

TEST_F(BatchTest, ResultsComeInListOrderWhateverOrderTheWorkersEndIn) {
  const std::vector<std::string> paths = {Write("a.bmp", PalettePicture(1, 6, 4)),
                                          Write("b.bmp", PalettePicture(2, 5, 3)),
                                          Write("c.bmp", PalettePicture(3, 7, 2))};
  batch_.settings.jobs = 3;
  Plan(paths);
  RecordSteps();
  // The first source is read only once the other two are done.
  bool held = false;
  batch_.hooks.before_read = [&](std::size_t i) {
    if (i == 0) held = steps_.WaitFor({"done 1", "done 2"});
    steps_.Reach("read " + Index(i));
  };
  EXPECT_EQ(Run(), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_TRUE(held) << "the other sources did not end first";
  const std::vector<std::pair<int, int>> sizes = {{6, 4}, {5, 3}, {7, 2}};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const BatchItem& item = batch_.items[i];
    EXPECT_EQ(item.result, kConverted) << i;
    EXPECT_EQ(std::pair(item.outcome.width, item.outcome.height), sizes[i]) << i;
    EXPECT_EQ(ReadFileBytes(item.output), Converted(paths[i])) << i;
  }
}

// Of three workers asked for, as many as can be had do the run: none (all is
// done on the starting thread before StartBatch returns), or one.
TEST_F(BatchTest, WorkersThatCannotBeHadLeaveTheRunToTheOthers) {
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(Write("s" + std::to_string(i) + ".bmp", PalettePicture(i + 1, 6, 4)));
  }
  for (const int available : {0, 1}) {
    Batch batch;
    batch.settings.out_dir = out_;
    batch.settings.jobs = 3;
    std::vector<BatchSource> sources;
    for (const std::string& path : paths) sources.push_back({path, path, {}, {}, {}, false});
    batch.items = PlanItems(batch.settings, sources, std::nullopt);
    int asked = 0;
    batch.hooks.thread_available = [&] { return asked++ < available; };
    StartBatch(&batch, palette_);
    EXPECT_EQ(batch.threads.size(), static_cast<std::size_t>(available));
    // Else nothing would ever end them: the delivery would wait for ever.
    if (available == 0) {
      for (const BatchItem& item : batch.items) ASSERT_TRUE(item.done) << item.source;
    }
    std::vector<std::size_t> delivered;
    EXPECT_EQ(DeliverInOrder(&batch, [&](std::size_t i) { delivered.push_back(i); }), 4u);
    JoinBatch(&batch);
    EXPECT_EQ(delivered, (std::vector<std::size_t>{0, 1, 2, 3})) << available;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(batch.items[i].result, kConverted) << available << " " << i;
      EXPECT_EQ(ReadFileBytes(batch.items[i].output), Converted(paths[i])) << i;
    }
    fs::remove_all(out_);
    fs::create_directories(out_);
  }
}

// Two sources writing p.pcx, then one writing q.pcx, on two workers; the first
// source is read only once the third is. Grouped, both p sources are one
// worker's and the third is the other's: the later p source is written last.
// Were they not, the second p source would be written by the other worker
// before it reached the third, and the first one's output would replace it.
TEST_F(BatchTest, SourcesSharingAnOutputAreConvertedInListOrderByOneWorker) {
  const std::string first = Write("one/p.bmp", PalettePicture(1, 6, 4));
  const std::string second = Write("two/p.bmp", PalettePicture(2, 5, 3));
  const std::string other = Write("three/q.bmp", PalettePicture(3, 6, 4));
  batch_.settings.jobs = 2;
  Plan({first, second, other});
  RecordSteps();
  bool held = false;
  batch_.hooks.before_read = [&](std::size_t i) {
    if (i == 0) held = steps_.WaitFor({"read 2"});
    steps_.Reach("read " + Index(i));
  };
  Run();
  EXPECT_TRUE(held) << "the third source was not read first";
  EXPECT_EQ(ReadFileBytes(out_ + "/p.pcx"), Converted(second))
      << "p.pcx is not the later source's picture";
  EXPECT_EQ(batch_.items[0].output_key, batch_.items[1].output_key);
  const std::vector<std::string> steps = steps_.Reached();
  EXPECT_LT(std::find(steps.begin(), steps.end(), "write 0"),
            std::find(steps.begin(), steps.end(), "read 1"))
      << "the group's sources were not taken in list order";
}

struct EarlyReadCase {
  const char* name;
  unsigned jobs;
  std::uint64_t memory_bytes;  // 0: the default budget
  bool dry_run;
};

void PrintTo(const EarlyReadCase& c, std::ostream* os) { *os << c.name; }

class EarlyReadTest : public BatchTest, public testing::WithParamInterface<EarlyReadCase> {};

// out/p.pcx is the first source's output and, before the run, the second
// source: it is read (its old 3x2 picture) before the first source replaces it.
TEST_P(EarlyReadTest, ASourceThatIsAnEarlierOutputIsReadBeforeItIsWritten) {
  const EarlyReadCase& c = GetParam();
  const std::string first = Write("in/p.bmp", PalettePicture(1, 6, 4));
  const Bytes old = MakePcx8(3, 2, Bytes{1, 2, 3, 4, 5, 6}, palette_);
  const std::string second = Write("out/p.pcx", old);
  const std::string after = Write("in/z.bmp", PalettePicture(2, 5, 3));
  const Bytes old_converted = Converted(second);
  batch_.settings.jobs = c.jobs;
  batch_.settings.memory_bytes = c.memory_bytes;
  batch_.settings.dry_run = c.dry_run;
  Plan({first, second, after});

  EXPECT_EQ(Run(), (std::vector<std::size_t>{0, 1, 2}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(batch_.items[i].result, kConverted) << i;
  EXPECT_EQ(batch_.items[1].outcome.width, 3);
  EXPECT_EQ(batch_.items[1].outcome.height, 2);
  // The second source writes last, from what it held before the run.
  EXPECT_EQ(ReadFileBytes(second), c.dry_run ? old : old_converted);
}

INSTANTIATE_TEST_SUITE_P(Runs, EarlyReadTest,
                         testing::Values(EarlyReadCase{"OneWorker", 1, 0, false},
                                         EarlyReadCase{"ThreeWorkers", 3, 0, false},
                                         // The kept read holds the budget while the
                                         // next source waits for it.
                                         EarlyReadCase{"BudgetBelowAnySource", 3, 1, false},
                                         EarlyReadCase{"DryRun", 3, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BudgetCase {
  const char* name;
  int budget_in_halves;  // of one source's estimate; 0: one byte
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class BudgetTest : public BatchTest, public testing::WithParamInterface<BudgetCase> {};

// Four equal sources on four workers with room for one: each is written while
// it alone holds the budget, and every one converts.
TEST_P(BudgetTest, SourcesAreHeldOneAtATimeWhenOnlyOneFits) {
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(Write("s" + std::to_string(i) + ".bmp", PalettePicture(i + 1, 40, 30)));
  }
  SourceReader reader;
  int system_error = 0;
  ASSERT_EQ(OpenSource(paths[0].c_str(), &reader, &system_error), kConverted);
  const std::uint64_t one = EstimateSourceMemory(reader);
  ASSERT_GT(one, 0u);
  batch_.settings.jobs = 4;
  const auto halves = static_cast<std::uint64_t>(GetParam().budget_in_halves);
  batch_.settings.memory_bytes = halves == 0 ? 1 : one * halves / 2;
  Plan(paths);
  std::mutex mutex;
  std::vector<std::uint64_t> held;
  // The others are about to ask for the budget while this one holds it.
  batch_.hooks.before_read = [&](std::size_t i) { steps_.Reach("read " + Index(i)); };
  batch_.hooks.before_write = [&](std::size_t i) {
    if (i == 0) steps_.WaitFor({"read 1", "read 2", "read 3"});
    std::lock_guard<std::mutex> budget_lock(batch_.budget.mutex);
    std::lock_guard<std::mutex> lock(mutex);
    held.push_back(batch_.budget.held);
  };
  Run();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(batch_.items[i].result, kConverted) << i;
  }
  EXPECT_EQ(held, std::vector<std::uint64_t>(paths.size(), one));
  EXPECT_EQ(batch_.budget.held, 0u) << "the budget was not given back";
}

INSTANTIATE_TEST_SUITE_P(Budgets, BudgetTest,
                         testing::Values(BudgetCase{"RoomForOneAndAHalf", 3},
                                         BudgetCase{"SmallerThanAnySource", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class StopAt { kRead, kWrite, kDelivery };

struct StopCase {
  const char* name;
  StopAt at;  // the second source's step where the run is stopped
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public BatchTest, public testing::WithParamInterface<StopCase> {};

// Stopped at the second of three sources on one worker: the first is done and
// written, the second begun and not done, the third never begun, and nothing
// else is on disk, not even a temporary. A stopped batch ends the writes of
// its whole process (the command line then exits), so the run is made in a
// child process, which prints what it saw of the items.
TEST_P(StopTest, WhatWasDoneStaysAndNothingMoreIsWritten) {
  const StopCase& c = GetParam();
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(Write("in/s" + std::to_string(i) + ".bmp", PalettePicture(i + 1, 6, 4)));
  }
  const Bytes first = Converted(paths[0]);
  Plan(paths);
  if (c.at == StopAt::kRead) {
    batch_.hooks.before_read = [&](std::size_t i) {
      if (i == 1) StopBatch(&batch_, 15);
    };
  } else if (c.at == StopAt::kWrite) {
    batch_.hooks.before_write = [&](std::size_t i) {
      if (i == 1) StopBatch(&batch_, 15);
    };
  }
  const auto run = [&] {
    StartBatch(&batch_, palette_);
    const std::size_t next = DeliverInOrder(&batch_, [&](std::size_t i) {
      if (c.at == StopAt::kDelivery && i == 0) StopBatch(&batch_, 15);
    });
    // A later stop keeps the first one's signal.
    StopBatch(&batch_, 2);
    std::string done, started;
    EndStoppedBatch(&batch_, [&] {
      for (const BatchItem& item : batch_.items) {
        done += item.done ? '1' : '0';
        started += item.started ? '1' : '0';
      }
    });
    JoinBatch(&batch_);
    std::fprintf(stderr, "next=%zu signal=%d done=%s started=%s first=%d\n", next,
                 batch_.stop_signal.load(), done.c_str(), started.c_str(), batch_.items[0].result);
    std::fflush(stderr);
    std::_Exit(0);
  };
  // Stopped on the worker, the delivery may or may not have handed the first
  // source over; stopped by the receiver, it has, and the worker may have
  // gone on to the others.
  EXPECT_EXIT(run(), testing::ExitedWithCode(0),
              c.at == StopAt::kDelivery
                  ? "next=1 signal=15 done=1[01][01] started=1[01][01] first=0"
                  : "next=[01] signal=15 done=100 started=110 first=0");
  EXPECT_EQ(ReadFileBytes(out_ + "/s0.pcx"), first);
  if (c.at != StopAt::kDelivery) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_)) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::set<std::string>{"s0.pcx"});
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, StopTest,
                         testing::Values(StopCase{"BeforeARead", StopAt::kRead},
                                         StopCase{"BeforeAWrite", StopAt::kWrite},
                                         StopCase{"ByTheReceiver", StopAt::kDelivery}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
