// Temporary output files: where they go, how long their paths get, and that a
// run never takes one for a source.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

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

TEST(TemporaryOutput, FitsWhereverItsTargetFitsAndReplacesIt) {
  ScopedTempDir dir;
  // Targets of 259 bytes with names from the shortest possible up, and a
  // folder with room to spare.
  for (const std::string& name :
       {std::string("x.pcx"), std::string("name.pcx"), std::string(40, 'n') + ".pcx"}) {
    for (const std::size_t target_length : {kMaxPathBytes, std::size_t{120}}) {
      const std::string folder = FolderOfLength(dir, target_length - name.size() - 1);
      const std::string target = folder + "/" + name;
      ASSERT_EQ(target.size(), target_length);
      std::string temp;
      int error = -1;
      std::FILE* stream = CreateTemporaryOutput(target.c_str(), &temp, &error);
      ASSERT_NE(stream, nullptr) << target << ": " << error;
      EXPECT_EQ(error, 0);
      EXPECT_LE(temp.size(), kMaxPathBytes);
      EXPECT_EQ(fs::path(temp).parent_path().string(), folder);
      EXPECT_TRUE(IsTemporaryOutputName(fs::path(temp).filename().string().c_str())) << temp;
      std::fputs("pcx", stream);
      ASSERT_EQ(std::fclose(stream), 0);
      ASSERT_EQ(CommitTemporaryOutput(temp, target.c_str(), &error), kPass) << error;
      EXPECT_EQ(ReadFileBytes(target), (Bytes{'p', 'c', 'x'}));
      EXPECT_FALSE(fs::exists(temp));
      for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry);
    }
  }
}

TEST(TemporaryOutput, EachIsNewAndADiscardedOneIsGone) {
  ScopedTempDir dir;
  const std::string target = dir.File("a.pcx");
  std::string first, second;
  int error = 0;
  std::FILE* a = CreateTemporaryOutput(target.c_str(), &first, &error);
  std::FILE* b = CreateTemporaryOutput(target.c_str(), &second, &error);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(first, second);
  std::fclose(a);
  std::fclose(b);
  DiscardTemporaryOutput(first);
  DiscardTemporaryOutput(second);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // A folder that is not there: the system's reason.
  EXPECT_EQ(CreateTemporaryOutput(dir.File("gone/a.pcx").c_str(), &first, &error), nullptr);
  EXPECT_EQ(error, ENOENT);
}

TEST(TemporaryOutput, NamePatternIsTheTemporariesOnly) {
  EXPECT_TRUE(IsTemporaryOutputName((std::string(kTemporaryPrefix) + "a1").c_str()));
  for (const char* name : {"a.pcx", ".quorvane", ".~q", "x.~qv1", ""}) {
    EXPECT_FALSE(IsTemporaryOutputName(name)) << name;
  }
}

}  // namespace
