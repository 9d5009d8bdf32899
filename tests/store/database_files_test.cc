// The store's database files are private to the user whatever the umask:
// the record store with its WAL and shared-memory files, the history archive
// (created only when first needed) and the asset files.
#include <gtest/gtest.h>

#include "store/assets.h"
#include "store/history_archive.h"
#include "store/record_store.h"
#include "store_test_support.h"

namespace store {
namespace {

using platform::testing::mode_of;

TEST(DatabaseFiles, CreatedPrivateWhateverTheUmask) {
  for (const mode_t mask : {0000, 0002, 0022, 0077}) {
    SCOPED_TRACE(mask);
    testing::TempFolder temp;
    const auto data = temp.path() / "data";
    const mode_t old_mask = ::umask(mask);
    auto opened = open_store(data);
    ASSERT_TRUE(opened) << store_error_name(opened.error());
    auto archive = open_archive(opened->assets);
    const std::vector<std::uint8_t> content = {'a', 's', 's', 'e', 't'};
    auto asset = store_asset_bytes(*opened, "acct", content, "text/plain");
    ::umask(old_mask);
    ASSERT_TRUE(archive) << store_error_name(archive.error());
    ASSERT_TRUE(asset) << store_error_name(asset.error());
    for (const char* name : {"zor.sqlite", "zor.sqlite-wal", "zor.sqlite-shm", "history-archive.sqlite",
                             "history-archive.sqlite-wal", "history-archive.sqlite-shm"}) {
      EXPECT_EQ(mode_of(data / name), 0600u) << name;
    }
    // The asset files too, though the database alone names them.
    EXPECT_EQ(mode_of(data / "assets" / asset->sha256), 0600u);
    for (const char* name : {"", "assets"}) EXPECT_EQ(mode_of(data / name), 0700u) << name;
  }
}

// An existing database file is opened as it is.
TEST(DatabaseFiles, ExistingFileKeepsItsMode) {
  testing::TempFolder temp;
  ASSERT_TRUE(open_store(temp.path()));
  ASSERT_EQ(::chmod((temp.path() / "zor.sqlite").c_str(), 0640), 0);
  ASSERT_TRUE(open_store(temp.path()));
  EXPECT_EQ(mode_of(temp.path() / "zor.sqlite"), 0640u);
}

}  // namespace
}  // namespace store
