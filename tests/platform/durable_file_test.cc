#include "platform/durable_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>

namespace platform {
namespace {

class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/durable-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST_F(DurableFileTest, WrittenFileRenamedIntoPlaceReadsBack) {
  const auto temporary = folder_ / ".tmp";
  const auto target = folder_ / "target";
  std::ofstream(target) << "old content";
  auto file = File::create_new(temporary);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write_all(bytes_of("new content")).has_value());
  ASSERT_TRUE(file->sync().has_value());
  file->close();
  ASSERT_TRUE(rename_replacing(temporary, target).has_value());
  ASSERT_TRUE(sync_folder(folder_).has_value());

  auto content = read_whole_file(target);
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(std::string(content->begin(), content->end()), "new content");
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST_F(DurableFileTest, CreateNewNeverOpensAnExistingName) {
  std::ofstream(folder_ / "taken") << "x";
  std::filesystem::create_symlink(folder_ / "nowhere", folder_ / "dangling");
  for (const char* name : {"taken", "dangling"}) {
    auto file = File::create_new(folder_ / name);
    ASSERT_FALSE(file.has_value()) << name;
    EXPECT_EQ(file.error().code, EEXIST) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "nowhere"));
}

TEST(FileError, FullDiskMeansNoSpaceOrQuota) {
  EXPECT_TRUE(FileError{ENOSPC}.disk_full());
  EXPECT_TRUE(FileError{EDQUOT}.disk_full());
  EXPECT_FALSE(FileError{EIO}.disk_full());
  EXPECT_FALSE(FileError{0}.disk_full());
  EXPECT_EQ(FileError{ENOENT}.text(), "No such file or directory (os error 2)");
}

TEST_F(DurableFileTest, ReadingMissingOrFolderFails) {
  auto missing = read_whole_file(folder_ / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ENOENT);
  auto folder = read_whole_file(folder_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().code, EISDIR);
}

TEST_F(DurableFileTest, CreateFoldersMakesParentsAndRefusesAFileInTheWay) {
  ASSERT_TRUE(create_folders(folder_ / "a" / "b" / "c").has_value());
  ASSERT_TRUE(create_folders(folder_ / "a" / "b").has_value());
  std::ofstream(folder_ / "file") << "x";
  auto blocked = create_folders(folder_ / "file" / "sub");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().code, 0);
}

}  // namespace
}  // namespace platform
