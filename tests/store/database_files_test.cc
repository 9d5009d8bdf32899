// The store's database files are private to the user whatever the umask:
// the record store with its WAL and shared-memory files, the history archive
// (created only when first needed) and the asset files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/special_files.h"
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

// SQLite's own journal, WAL and shared-memory names that hold a named pipe
// (directly or behind a link) or a folder make the open fail at once with
// the store's failure, for the record store and for the history archive: a
// pipe would otherwise hold SQLite's open() for good. The log says which
// file it was and what stands there.
TEST(DatabaseFiles, RefusesSpecialFilesAtSqliteNames) {
  using platform::testing::make_fifo;
  using platform::testing::promptly;
  enum class Kind { kFifo, kLinkToFifo, kFolder };
  struct Database {
    const char* name;
    bool archive;
  };
  for (const Database database : {Database{"zor.sqlite", false}, Database{"history-archive.sqlite", true}}) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      for (const Kind kind : {Kind::kFifo, Kind::kLinkToFifo, Kind::kFolder}) {
        const std::string what = std::string(database.name) + suffix + " as kind " + std::to_string(int(kind));
        SCOPED_TRACE(what);
        testing::TempFolder temp;
        const auto data = temp.path() / "data";
        {
          // Both databases exist, closed cleanly, as after an earlier run.
          auto opened = open_store(data);
          ASSERT_TRUE(opened);
          ASSERT_TRUE(open_archive(opened->assets));
        }
        const auto special = data / (std::string(database.name) + suffix);
        std::filesystem::remove(special);
        switch (kind) {
          case Kind::kFifo: make_fifo(special); break;
          case Kind::kLinkToFifo:
            std::filesystem::create_symlink(make_fifo(temp.path() / "elsewhere" / "pipe"), special);
            break;
          case Kind::kFolder: std::filesystem::create_directory(special); break;
        }
        ::testing::internal::CaptureStderr();
        const auto answer = promptly(what, [&]() -> StoreResult<void> {
          if (!database.archive) {
            auto opened = open_store(data);
            if (!opened) return std::unexpected(opened.error());
            return {};
          }
          auto archive = open_archive(data / "assets");
          if (!archive) return std::unexpected(archive.error());
          return {};
        });
        const std::string logged = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), StoreError::StorageFailed);
        // The answer stays the bare failure; the log names the file and
        // what stands there.
        const char* described = kind == Kind::kFifo         ? " is a named pipe"
                                : kind == Kind::kLinkToFifo ? " is a symbolic link"
                                                            : " is a folder";
        const auto named = std::filesystem::canonical(data) / (std::string(database.name) + suffix);
        EXPECT_NE(logged.find(named.string() + described), std::string::npos) << logged;
      }
    }
  }
}

// Regular leftovers of an earlier run at those names are SQLite's own and
// keep working.
TEST(DatabaseFiles, OpensOverRegularCompanionFiles) {
  testing::TempFolder temp;
  {
    auto opened = open_store(temp.path());
    ASSERT_TRUE(opened);
    ASSERT_TRUE(open_archive(opened->assets));
  }
  for (const char* name : {"zor.sqlite-journal", "history-archive.sqlite-journal"}) {
    platform::testing::write_file(temp.path() / name, "");
  }
  auto reopened = open_store(temp.path());
  ASSERT_TRUE(reopened) << store_error_name(reopened.error());
  EXPECT_TRUE(open_archive(reopened->assets));
}

}  // namespace
}  // namespace store
