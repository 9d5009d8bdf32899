#include "platform/durable_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/files.h"
#include "temp_dir.h"

namespace platform {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The steps one by one, as a caller that must leave the temporary file in
// place on failure takes them.
TEST(DurableFile, WrittenFileMovedIntoPlaceReadsBack) {
  testing::TempDir dir;
  const auto temporary = dir / ".tmp";
  const auto target = testing::write_file(dir / "target", "old content");
  auto fd = create_new_file(temporary, 0600);
  ASSERT_TRUE(fd.has_value());
  ASSERT_TRUE(write_all(fd->get(), bytes_of("new content")).has_value());
  ASSERT_TRUE(sync_file(fd->get()).has_value());
  ASSERT_TRUE(fd->close().has_value());
  ASSERT_TRUE(move_replacing(temporary, target, /*write_through=*/true).has_value());

  EXPECT_EQ(*read_file(target), "new content");
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST(DurableFile, CreateNewNeverOpensAnExistingName) {
  testing::TempDir dir;
  testing::write_file(dir / "taken");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"taken", "dangling"}) {
    auto fd = create_new_file(dir / name, 0600);
    ASSERT_FALSE(fd.has_value()) << name;
    EXPECT_EQ(fd.error().value(), EEXIST) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(DurableFile, ReadingMissingOrFolderFails) {
  testing::TempDir dir;
  EXPECT_EQ(read_file(dir / "missing").error(), ENOENT);
  EXPECT_EQ(read_file(dir.path()).error(), EISDIR);
}

}  // namespace
}  // namespace platform
