// The order of reads in a run: a later source that is the very file an
// earlier output names is read before that output is written, whatever names
// reach the two, and only then.
#include "batch/run_order.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/test_util.h"

namespace fs = std::filesystem;

namespace {

// The current folder moved to a test's folder while the object lives.
class InFolderScope {
 public:
  explicit InFolderScope(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~InFolderScope() { fs::current_path(previous_); }
  InFolderScope(const InFolderScope&) = delete;
  InFolderScope& operator=(const InFolderScope&) = delete;

 private:
  fs::path previous_;
};

// Two sources: s/a.bmp, whose output is `output`, then `later`. The folder
// holds s/a.bmp, s/a.pcx, other/a.pcx (another file of the same name), the
// folder link t -> s, the link sym.pcx and the hard link hard.pcx to s/a.pcx.
// "{dir}" stands for the folder.
struct PlanCase {
  const char* name;
  const char* output;
  const char* later;
  bool read_early;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class EarlyReadPlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(EarlyReadPlanTest, TheLaterSourceIsTheOutputByIdentityNotByName) {
  const PlanCase& c = GetParam();
  ScopedTempDir dir;
  fs::create_directories(dir.path() / "s");
  fs::create_directories(dir.path() / "other");
  WriteFileBytes(dir.File("s/a.bmp"), Bytes{'B', 'M'});
  WriteFileBytes(dir.File("s/a.pcx"), Bytes{10, 5});
  WriteFileBytes(dir.File("other/a.pcx"), Bytes{10, 5});
  fs::create_directory_symlink("s", dir.path() / "t");
  fs::create_symlink("s/a.pcx", dir.path() / "sym.pcx");
  fs::create_hard_link(dir.path() / "s/a.pcx", dir.path() / "hard.pcx");
  const auto named = [&](std::string path) {
    if (path.rfind("{dir}", 0) == 0) path.replace(0, 5, dir.path().string());
    return path;
  };
  InFolderScope scope(dir.path());

  const std::vector<std::string> sources = {"s/a.bmp", named(c.later)};
  const std::vector<std::string> outputs = {named(c.output), "out/later.pcx"};
  const std::vector<std::vector<std::size_t>> early = PlanEarlyReads(sources, outputs);
  ASSERT_EQ(early.size(), 2u);
  EXPECT_EQ(early[0], c.read_early ? std::vector<std::size_t>{1} : std::vector<std::size_t>{});
  EXPECT_EQ(early[1], std::vector<std::size_t>{});

  // An earlier source is read before the output anyway: it is never planned.
  const std::vector<std::vector<std::size_t>> reversed =
      PlanEarlyReads({named(c.later), "s/a.bmp"}, {"out/later.pcx", named(c.output)});
  EXPECT_EQ(reversed[1], std::vector<std::size_t>{});
}

const PlanCase kPlanCases[] = {
    {"SameName", "s/a.pcx", "s/a.pcx", true},
    {"DotBeforeTheFolder", "s/a.pcx", "./s/a.pcx", true},
    {"AbsoluteName", "s/a.pcx", "{dir}/s/a.pcx", true},
    {"AbsoluteOutput", "{dir}/s/a.pcx", "s/a.pcx", true},
    {"ThroughAFolderLink", "s/a.pcx", "t/a.pcx", true},
    {"ThroughAFileLink", "s/a.pcx", "sym.pcx", true},
    {"HardLink", "s/a.pcx", "hard.pcx", true},
    {"AnotherFileOfTheSameName", "s/a.pcx", "other/a.pcx", false},
    {"OutputNotThereYet", "s/b.pcx", "s/b.pcx", false},
};

INSTANTIATE_TEST_SUITE_P(Names, EarlyReadPlanTest, testing::ValuesIn(kPlanCases),
                         [](const testing::TestParamInfo<PlanCase>& info) {
                           return info.param.name;
                         });

// Identities alone: every later position of the file, in list order, and
// none when no output exists yet.
TEST(EarlyReadPlan, EveryLaterPositionOfTheFileInListOrder) {
  const FileId a{1, 7};
  const FileId b{1, 8};
  const std::vector<std::optional<FileId>> sources = {b, a, std::nullopt, a, b, a};
  const std::vector<std::optional<FileId>> outputs = {
      std::nullopt, std::nullopt, a, std::nullopt, a, std::nullopt};
  const std::vector<std::vector<std::size_t>> early = PlanEarlyReads(sources, outputs);
  ASSERT_EQ(early.size(), 6u);
  EXPECT_EQ(early[2], (std::vector<std::size_t>{3, 5}));
  EXPECT_EQ(early[4], (std::vector<std::size_t>{5}));
  for (std::size_t i : {0, 1, 3, 5}) EXPECT_TRUE(early[i].empty()) << i;

  const std::vector<std::vector<std::size_t>> none =
      PlanEarlyReads(sources, std::vector<std::optional<FileId>>(6));
  EXPECT_EQ(none, std::vector<std::vector<std::size_t>>(6));
}

}  // namespace
