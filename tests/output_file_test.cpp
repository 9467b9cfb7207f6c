// Temporary output files: where they go, how long their paths get, and that a
// run never takes one for a source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/output_file.h"
#include "convert/path.h"
#include "formats/image.h"
#include "testing/test_util.h"

namespace fs = std::filesystem;

namespace {

// A folder whose path is exactly `length` bytes, made of short components.
std::string FolderOfLength(const ScopedTempDir& dir, std::size_t length) {
  std::string folder = dir.path().string();
  while (folder.size() + 1 < length) {
    const std::size_t room = length - folder.size() - 1;
    folder += "/" + std::string(room > 100 ? 100 : room, 'f');
  }
  fs::create_directories(folder);
  return folder;
}

// Writes text through a temporary output for target and commits it.
void WriteThroughTemporary(const std::string& target, const char* text) {
  TemporaryOutput temp;
  int error = -1;
  ASSERT_EQ(CreateTemporaryOutput(target.c_str(), &temp, &error), kPass) << target << ": " << error;
  EXPECT_EQ(error, 0);
  std::fputs(text, temp.stream);
  ASSERT_EQ(std::fflush(temp.stream), 0);
  ASSERT_EQ(CommitTemporaryOutput(&temp, target.c_str(), &error), kPass) << target << ": " << error;
  EXPECT_EQ(temp.stream, nullptr);
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TemporaryOutput, FitsWhereverItsTargetFitsAndReplacesIt) {
  ScopedTempDir dir;
  // Targets of 259 bytes with names from the shortest possible up, and a
  // folder with room to spare; new, and replacing a file there.
  for (const std::string& name :
       {std::string("x.pcx"), std::string("name.pcx"), std::string(40, 'n') + ".pcx"}) {
    for (const std::size_t target_length : {kMaxPathBytes, std::size_t{120}}) {
      const std::string folder = FolderOfLength(dir, target_length - name.size() - 1);
      const std::string target = folder + "/" + name;
      ASSERT_EQ(target.size(), target_length);
      WriteThroughTemporary(target, "old");
      WriteThroughTemporary(target, "pcx");
      EXPECT_EQ(ReadFileBytes(target), (Bytes{'p', 'c', 'x'}));
      EXPECT_EQ(Names(folder), std::vector<std::string>{name});
      for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry);
    }
  }
}

TEST(TemporaryOutput, ANamedOneIsBesideItsTarget) {
  ScopedTempDir dir;
  const std::string target = dir.File("a.pcx");
  WriteThroughTemporary(target, "old");
  // Over a regular file the temporary is named, and takes its permissions.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  TemporaryOutput temp;
  ASSERT_EQ(CreateTemporaryOutput(target.c_str(), &temp), kPass);
  ASSERT_FALSE(temp.path.empty());
  EXPECT_EQ(fs::path(temp.path).parent_path().string(), dir.path().string());
  EXPECT_TRUE(IsTemporaryOutputName(fs::path(temp.path).filename().string().c_str())) << temp.path;
  EXPECT_TRUE(fs::exists(temp.path));
  std::fputs("new", temp.stream);
  ASSERT_EQ(std::fflush(temp.stream), 0);
  ASSERT_EQ(CommitTemporaryOutput(&temp, target.c_str()), kPass);
  EXPECT_EQ(ReadFileBytes(target), (Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a.pcx"});
}

TEST(TemporaryOutput, WhatStandsAtTheTargetIsReplacedNotFollowed) {
  ScopedTempDir dir;
  // A link, and a file made at the target while the output was written.
  fs::create_directories(dir.File("elsewhere"));
  fs::create_symlink("elsewhere/x.pcx", dir.File("link.pcx"));
  TemporaryOutput temp;
  ASSERT_EQ(CreateTemporaryOutput(dir.File("late.pcx").c_str(), &temp), kPass);
  WriteFileBytes(dir.File("late.pcx"), Bytes{'e', 'a', 'r', 'l', 'y'});
  std::fputs("late", temp.stream);
  ASSERT_EQ(std::fflush(temp.stream), 0);
  ASSERT_EQ(CommitTemporaryOutput(&temp, dir.File("late.pcx").c_str()), kPass);
  WriteThroughTemporary(dir.File("link.pcx"), "link");
  EXPECT_EQ(ReadFileBytes(dir.File("late.pcx")), (Bytes{'l', 'a', 't', 'e'}));
  EXPECT_FALSE(fs::is_symlink(dir.File("link.pcx")));
  EXPECT_EQ(ReadFileBytes(dir.File("link.pcx")), (Bytes{'l', 'i', 'n', 'k'}));
  EXPECT_TRUE(fs::is_empty(dir.File("elsewhere")));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"elsewhere", "late.pcx", "link.pcx"}));
  // A folder at the target is not replaced, and no temporary is left.
  fs::create_directories(dir.File("folder.pcx"));
  ASSERT_EQ(CreateTemporaryOutput(dir.File("folder.pcx").c_str(), &temp), kPass);
  int error = 0;
  EXPECT_EQ(CommitTemporaryOutput(&temp, dir.File("folder.pcx").c_str(), &error), kFail);
  EXPECT_NE(error, 0);
  DiscardTemporaryOutput(&temp);
  EXPECT_TRUE(fs::is_directory(dir.File("folder.pcx")));
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"elsewhere", "folder.pcx", "late.pcx", "link.pcx"}));
}

TEST(TemporaryOutput, EachIsNewAndADiscardedOneIsGone) {
  ScopedTempDir dir;
  WriteFileBytes(dir.File("old.pcx"), Bytes{'o'});
  for (const char* name : {"a.pcx", "old.pcx"}) {
    const std::string target = dir.File(name);
    TemporaryOutput first, second;
    ASSERT_EQ(CreateTemporaryOutput(target.c_str(), &first), kPass);
    ASSERT_EQ(CreateTemporaryOutput(target.c_str(), &second), kPass);
    EXPECT_NE(first.stream, second.stream);
    if (!first.path.empty()) {
      EXPECT_NE(first.path, second.path);
    }
    std::fputs("x", first.stream);
    DiscardTemporaryOutput(&first);
    DiscardTemporaryOutput(&second);
    EXPECT_EQ(first.stream, nullptr);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"old.pcx"}) << name;
  }
  // A folder that is not there: the system's reason.
  TemporaryOutput gone;
  int error = 0;
  EXPECT_EQ(CreateTemporaryOutput(dir.File("gone/a.pcx").c_str(), &gone, &error), kFail);
  EXPECT_EQ(error, ENOENT);
}

TEST(TemporaryOutput, NamePatternIsTheTemporariesOnly) {
  EXPECT_TRUE(IsTemporaryOutputName((std::string(kTemporaryPrefix) + "a1").c_str()));
  for (const char* name : {"a.pcx", ".quorvane", ".~q", "x.~qv1", ""}) {
    EXPECT_FALSE(IsTemporaryOutputName(name)) << name;
  }
}

}  // namespace
