// The one source type: reads, seeks and spans behave alike whether the file is
// held whole or read through a window, and a file that is not what its size
// said is caught.
#include "formats/source_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "testing/reader_paths.h"
#include "testing/test_util.h"

namespace {

Bytes Counting(std::size_t n, std::uint8_t from = 0) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), from);
  return b;
}

// One step on a reader of the 20 bytes 0..19: seek (unless -1), then read count
// bytes into a buffer of 0xEE; expect those bytes and where the reader stands.
struct Step {
  std::int64_t seek;
  std::size_t count;
  Bytes expected;  // the destination afterwards
  std::uint64_t at;
};

struct ReadCase {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const ReadCase kReadCases[] = {
    {"InOrder", {{-1, 3, {0, 1, 2}, 3}, {-1, 4, {3, 4, 5, 6}, 7}, {-1, 13, Counting(13, 7), 20}}},
    {"LongerThanWindowAtOnce", {{2, 15, Counting(15, 2), 17}}},
    {"ShortAtTheEndLeavesTheRest", {{17, 5, {17, 18, 19, 0xEE, 0xEE}, 20}}},
    {"BackwardsAfterTheEnd", {{-1, 20, Counting(20), 20}, {5, 2, {5, 6}, 7}}},
    {"PastTheEndGivesNothing", {{25, 3, {0xEE, 0xEE, 0xEE}, 25}, {19, 1, {19}, 20}}},
    {"AcrossWindowEdges", {{6, 2, {6, 7}, 8}, {13, 2, {13, 14}, 15}, {0, 1, {0}, 1}}},
    // As bottom-up rows are read: each step before the last.
    {"Backwards",
     {{17, 3, {17, 18, 19}, 20},
      {13, 3, {13, 14, 15}, 16},
      {9, 3, {9, 10, 11}, 12},
      {5, 3, {5, 6, 7}, 8},
      {1, 3, {1, 2, 3}, 4},
      {0, 2, {0, 1}, 2}}},
};

class SourceReaderRead : public testing::TestWithParam<std::tuple<ReaderPath, ReadCase>> {};

TEST_P(SourceReaderRead, ReadsAsAFileDoes) {
  const auto& [path, c] = GetParam();
  SourceReader reader = ReaderFromBytes(Counting(20), path);
  EXPECT_EQ(SourceLength(reader), 20u);
  EXPECT_EQ(SourceWholeBytes(reader) != nullptr, path == ReaderPath::kWhole);
  for (const Step& step : c.steps) {
    if (step.seek >= 0) SourceSeek(reader, static_cast<std::uint64_t>(step.seek));
    Bytes got(step.count, 0xEE);
    const std::size_t read = SourceRead(reader, got.data(), got.size());
    EXPECT_EQ(got, step.expected);
    EXPECT_EQ(SourceTell(reader), step.at);
    const auto copied = std::count_if(step.expected.begin(), step.expected.end(),
                                      [](std::uint8_t b) { return b != 0xEE; });
    EXPECT_EQ(read, static_cast<std::size_t>(copied));
    EXPECT_EQ(SourceRemaining(reader), step.at < 20 ? 20 - step.at : 0);
  }
  EXPECT_FALSE(SourceFailed(reader));
}

INSTANTIATE_TEST_SUITE_P(Steps, SourceReaderRead,
                         testing::Combine(BothReaderPaths(), testing::ValuesIn(kReadCases)),
                         PathAndRowName());

class SourceReaderPaths : public testing::TestWithParam<ReaderPath> {};

TEST_P(SourceReaderPaths, SpansAndBytesCoverTheFileOnce) {
  const Bytes file = Counting(50);
  SourceReader reader = ReaderFromBytes(file, GetParam());
  Bytes spanned;
  const std::uint8_t* bytes = nullptr;
  while (const std::size_t n = SourceSpan(reader, &bytes)) {
    if (GetParam() == ReaderPath::kWindow) {
      EXPECT_LE(n, kTestWindowBytes);
    }
    // Half of each span used, so the next starts inside the window.
    const std::size_t used = (n + 1) / 2;
    spanned.insert(spanned.end(), bytes, bytes + used);
    SourceSkip(reader, used);
  }
  EXPECT_EQ(spanned, file);
  SourceSeek(reader, 48);
  EXPECT_EQ(SourceByte(reader), 48);
  EXPECT_EQ(SourceByte(reader), 49);
  EXPECT_EQ(SourceByte(reader), -1);
  EXPECT_EQ(SourceTell(reader), 50u);
}

TEST_P(SourceReaderPaths, FileGrownAfterOpeningIsCaughtAndNotReadPastItsSize) {
  ScopedTempDir dir;
  const std::string name = dir.File("growing");
  WriteFileBytes(name, Counting(10));
  UniqueFile f(std::fopen(name.c_str(), "rb"));
  ASSERT_NE(f, nullptr);
  SourceReader reader;
  const bool whole = GetParam() == ReaderPath::kWhole;
  ASSERT_EQ(OpenSourceReader(f.get(), &reader, whole ? 100 : 0, kTestWindowBytes), kReaderOpened);
  WriteFileBytes(name, Counting(30));
  Bytes got(30, 0xEE);
  const std::size_t read = SourceRead(reader, got.data(), got.size());
  if (whole) {
    // Read at opening: the bytes of then.
    EXPECT_EQ(read, 10u);
    EXPECT_FALSE(SourceFailed(reader));
    return;
  }
  EXPECT_EQ(read, 10u);
  EXPECT_TRUE(reader.grown);
  EXPECT_TRUE(SourceFailed(reader));
}

INSTANTIATE_TEST_SUITE_P(BothPaths, SourceReaderPaths, BothReaderPaths(),
                         [](const auto& row) { return ReaderPathName(row.param); });

// A file whose size says less than it holds, as /proc gives them, is refused
// when read whole rather than taken cut at its size.
TEST(SourceReaderTest, FileHoldingMoreThanItsSizeIsRefused) {
  UniqueFile f(std::fopen("/proc/self/status", "rb"));
  if (!f) GTEST_SKIP() << "no /proc/self/status";
  SourceReader reader;
  EXPECT_EQ(OpenSourceReader(f.get(), &reader), kReaderGrown);
  EXPECT_TRUE(SourceFailed(reader));
}

TEST(SourceReaderTest, PipeHasNoLength) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  UniqueFile f(fdopen(fds[0], "rb"));
  close(fds[1]);
  SourceReader reader;
  EXPECT_EQ(OpenSourceReader(f.get(), &reader), kReaderNoLength);
}

TEST(SourceReaderTest, TakenBytesAreReadAgainOnRewind) {
  SourceReader reader = ReaderFromBytes(Counting(12));
  SourceSeek(reader, 5);
  const PixelBuffer taken = TakeSourceBytes(reader);
  EXPECT_EQ(taken, Counting(12));
  EXPECT_EQ(SourceByte(reader), -1);
  ASSERT_EQ(RewindSource(reader), kReaderOpened);
  Bytes again(12);
  EXPECT_EQ(SourceRead(reader, again.data(), again.size()), 12u);
  EXPECT_EQ(again, Counting(12));

  // Bytes lent are never handed over.
  const Bytes lent = Counting(4);
  ReaderOverBytes(lent.data(), lent.size(), &reader);
  EXPECT_TRUE(TakeSourceBytes(reader).empty());
  EXPECT_EQ(SourceByte(reader), 0);
}

}  // namespace
