#include "platform/private_storage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/temp_dir.h"

namespace platform {
namespace {

using testing::mode_of;
using testing::TempDir;

// Sets the process's umask for one test and puts it back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// New folders and files are private whatever the umask, even one that
// would take the owner's own rights; what exists is left alone.
TEST(PrivateStorage, NewFoldersAndFilesArePrivateWhateverTheUmask) {
  for (const mode_t mask : {0000, 0022, 0077, 0277}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const ScopedUmask umask(mask);
    ASSERT_TRUE(create_private_folders(dir / "a" / "b" / "c"));
    for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir / folder), 0700u) << folder;
    EXPECT_EQ(mode_of(dir.path()), 0755u);
    ASSERT_TRUE(create_private_file(dir / "a" / "db.sqlite"));
    EXPECT_EQ(mode_of(dir / "a" / "db.sqlite"), 0600u);
  }
}

TEST(PrivateStorage, ExistingThingsStayAsTheyAre) {
  TempDir dir;
  std::filesystem::create_directories(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  ASSERT_TRUE(create_private_folders(dir / "open"));
  EXPECT_EQ(mode_of(dir / "open"), 0755u);
  // A link to a folder counts as the folder.
  std::filesystem::create_directory_symlink(dir / "open", dir / "link");
  EXPECT_TRUE(create_private_folders(dir / "link" / "inner"));
  EXPECT_EQ(mode_of(dir / "open" / "inner"), 0700u);

  testing::write_file(dir / "file", "data");
  ::chmod((dir / "file").c_str(), 0644);
  EXPECT_EQ(create_private_folders(dir / "file").error(), std::errc::file_exists);
  EXPECT_EQ(create_private_folders(dir / "file" / "below").error(), std::errc::not_a_directory);
  ASSERT_TRUE(create_private_file(dir / "file"));
  EXPECT_EQ(mode_of(dir / "file"), 0644u);
  EXPECT_EQ(testing::read_text(dir / "file"), "data");
  // A link at the name is not followed to create its target.
  std::filesystem::create_symlink(dir / "target", dir / "dangling");
  ASSERT_TRUE(create_private_file(dir / "dangling"));
  EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

TEST(PrivateStorage, RestrictFolderToOwner) {
  const struct {
    unsigned before, after;
  } cases[] = {{0755, 0700}, {0777, 0700}, {0710, 0700}, {0700, 0700}, {0500, 0500}};
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directory(dir / "data");
    ::chmod((dir / "data").c_str(), c.before);
    ASSERT_TRUE(restrict_folder_to_owner(dir / "data")) << std::oct << c.before;
    EXPECT_EQ(mode_of(dir / "data"), c.after) << std::oct << c.before;
  }
  TempDir dir;
  EXPECT_EQ(restrict_folder_to_owner(dir / "missing").error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace platform
