#include "platform/durable_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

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

// A replacement takes the permission bits of the file it replaces, so a
// private file stays private; with nothing to replace (or only a link,
// which is replaced itself) the new file keeps its own.
TEST(DurableFile, ReplacementAdoptsTheReplacedFilesMode) {
  const struct {
    const char* destination;  // what stands at the destination
    unsigned destination_mode;
    unsigned expected;
  } cases[] = {
      {"file", 0600, 0600}, {"file", 0640, 0640}, {"file", 0755, 0755},
      {"file", 04755, 0755},  // no set-user bit is carried over
      {"none", 0, 0644},      {"link", 0, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.destination) + " " + std::to_string(c.destination_mode));
    testing::TempDir dir;
    const auto destination = dir / "saved.mp4";
    if (std::string_view(c.destination) == "file") {
      testing::write_file(destination, "old");
      ASSERT_EQ(::chmod(destination.c_str(), c.destination_mode), 0);
    } else if (std::string_view(c.destination) == "link") {
      ::chmod(testing::write_file(dir / "target").c_str(), 0600);
      std::filesystem::create_symlink(dir / "target", destination);
    }
    auto fd = create_new_file(dir / ".tmp", 0644);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::fchmod(fd->get(), 0644), 0);
    ASSERT_TRUE(adopt_mode_of_replaced(fd->get(), destination));
    ASSERT_TRUE(move_replacing(dir / ".tmp", destination, /*write_through=*/false));
    EXPECT_EQ(std::filesystem::status(destination).permissions(),
              static_cast<std::filesystem::perms>(c.expected));
  }
}

}  // namespace
}  // namespace platform
