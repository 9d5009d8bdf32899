/*
 * Checks the account's media cache clearing: the clear command removes only regular files lying
 * directly in the cache folder and answers their total size as clearedBytes, while sub-folders,
 * their files, symbolic links and link targets stay. directory_size is checked alongside, and both
 * report the system's own text when the cache path is not a folder.
 */
#include "media/cache.h"

#include <gtest/gtest.h>

#include "media/media_harness.h"

namespace media {
namespace {

using platform::testing::write_file;
using testing::MediaCommandTest;

class CacheTest : public MediaCommandTest {
 protected:
  framework::Reply clear() { return call("zor_media_cache_clear", {{"account", "acct"}}); }
  std::filesystem::path cache() { return media_dir() / "cache"; }
};

TEST_F(CacheTest, ClearsPlainFilesOnly) {
  // With no cache folder yet, clearing answers zero and does not create the folder.
  EXPECT_EQ(base::json::write_compact(*clear()), R"({"clearedBytes":0})");
  EXPECT_FALSE(std::filesystem::exists(cache()));

  write_file(cache() / "proxy.mp4", std::string(1000, 'v'));
  write_file(cache() / "stdout.log", "");
  write_file(cache() / "stderr.log", std::string(20, 'e'));
  write_file(cache() / "by-hand" / "keep.mp4", std::string(50, 'k'));
  write_file(dir_ / "outside.mp4", std::string(70, 'o'));
  std::filesystem::create_symlink(dir_ / "outside.mp4", cache() / "link.mp4");
  // The link counts its own size (the length of its target), the
  // sub-folder nothing.
  EXPECT_EQ(directory_size(cache()).value(), 1020u + (dir_ / "outside.mp4").string().size());

  // 1020 is the proxy's 1000 bytes plus the empty stdout.log plus stderr.log's 20; the link and
  // the sub-folder's 50 bytes are not counted.
  EXPECT_EQ(base::json::write_compact(*clear()), R"({"clearedBytes":1020})");
  EXPECT_FALSE(std::filesystem::exists(cache() / "proxy.mp4"));
  EXPECT_FALSE(std::filesystem::exists(cache() / "stderr.log"));
  EXPECT_TRUE(std::filesystem::exists(cache() / "by-hand" / "keep.mp4"));
  EXPECT_TRUE(std::filesystem::is_symlink(cache() / "link.mp4"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "outside.mp4"));
  // A second clear finds only kept entries, so it answers zero.
  EXPECT_EQ(base::json::write_compact(*clear()), R"({"clearedBytes":0})");
}

TEST_F(CacheTest, UnreadableCacheGivesTheSystemText) {
  write_file(cache(), "a file where the folder should be");
  // The command and directory_size fail with the same system text.
  EXPECT_EQ(testing::failure_of(clear()), "Not a directory (os error 20)");
  EXPECT_EQ(directory_size(cache()).error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace media
