#include "store/record_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <map>

#include "base/sha256.h"
#include "store/sqlite_connection.h"
#include "store/store_checks.h"
#include "store_test_support.h"

namespace store {
namespace {

using testing::TempFolder;

// Opens the database file directly, bypassing the store.
std::unique_ptr<Connection> raw_connection(const std::filesystem::path& file) {
  // The create flag means opening a path that does not exist makes an empty database file. A
  // failure throws, since the function returns a plain pointer, and the uncaught exception fails
  // the test.
  auto connection = Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!connection) throw std::runtime_error(connection.error().message);
  return std::move(*connection);
}

// Opens its own connection for each call; the tests release the store's connection before calling
// it.
std::int64_t user_version(const std::filesystem::path& file) {
  auto db = raw_connection(file);
  auto statement = db->prepare("PRAGMA user_version");
  EXPECT_TRUE(statement->step().value());
  return *statement->int64(0);
}

TEST(OpenStore, NewFolderGetsFoldersTablesAndVersion) {
  TempFolder temp;
  // Neither "deep" nor "data" exists yet, so open_store must create the missing parent folders
  // too.
  const auto data = temp.path() / "deep" / "data";
  auto store = open_store(data);
  ASSERT_TRUE(store.has_value()) << store_error_name(store.error());
  EXPECT_TRUE(std::filesystem::is_directory(data / "assets"));
  EXPECT_EQ(store->assets, data / "assets");
  EXPECT_TRUE(std::filesystem::is_regular_file(data / "zor.sqlite"));

  // Sorting the names before group_concat gives a fixed string, so any extra or missing table
  // changes it.
  auto tables = store->connection->prepare(
      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type='table' ORDER BY name)");
  ASSERT_TRUE(tables->step().value());
  EXPECT_EQ(*tables->text(0), "generations,native_assets,pending_assets,records");
  auto journal = store->connection->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(journal->step().value());
  EXPECT_EQ(*journal->text(0), "wal");
  store->connection.reset();
  EXPECT_EQ(user_version(data / "zor.sqlite"), 2);
}

TEST(OpenStore, ReopeningKeepsTheData) {
  TempFolder temp;
  {
    auto store = open_store(temp.path());
    ASSERT_TRUE(store.has_value());
    // A commit at generation 0 raises "cache" to 1, which must still be reported after the store
    // is reopened.
    ASSERT_TRUE(commit_changes(*store, testing::kAccount, {{"cache", 0}}, {testing::put("cache", "a")}).has_value());
  }
  auto store = open_store(temp.path());
  ASSERT_TRUE(store.has_value());
  auto reader = open_read_only_store(*store);
  ASSERT_TRUE(reader.has_value());
  auto snapshot = read_snapshot(*reader, testing::kAccount, {"cache"}, {}, {});
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->generations.at("cache"), 1u);
  EXPECT_EQ(testing::records_of(*snapshot, "cache").size(), 1u);
}

// A newer schema is refused untouched; an unreadable version is a failure.
TEST(OpenStore, SchemaVersionDecidesWhetherTheStoreOpens) {
  struct Case {
    int version;
    std::optional<StoreError> error;
  };
  // Version 0, a file without a schema, and version 2 both open and end at 2. Version 3, newer
  // than the store writes, gives UnsupportedSchema, and -1 gives StorageFailed.
  for (const Case& c : {Case{0, {}}, Case{2, {}}, Case{3, StoreError::UnsupportedSchema},
                        Case{-1, StoreError::StorageFailed}}) {
    TempFolder temp;
    // The temporary connection sets the version before the store sees the file and closes at the
    // end of the statement.
    raw_connection(temp.path() / "zor.sqlite")->execute_batch("PRAGMA user_version=" + std::to_string(c.version)).value();
    auto store = open_store(temp.path());
    if (!c.error) {
      ASSERT_TRUE(store.has_value()) << c.version;
      store->connection.reset();
      EXPECT_EQ(user_version(temp.path() / "zor.sqlite"), 2);
      continue;
    }
    ASSERT_FALSE(store.has_value()) << c.version;
    EXPECT_EQ(store.error(), *c.error) << c.version;
    // The file is left as it was: no tables were made.
    auto db = raw_connection(temp.path() / "zor.sqlite");
    auto tables = db->prepare("SELECT count(*) FROM sqlite_master");
    ASSERT_TRUE(tables->step().value());
    EXPECT_EQ(*tables->int64(0), 0) << c.version;
    // The version is unchanged too; for example, -1 is still -1 after the refused open.
    EXPECT_EQ(user_version(temp.path() / "zor.sqlite"), c.version);
  }
}

// Every file of `folder` but SQLite's shared-memory index (which any reader
// writes to), with the SHA-256 of its bytes.
std::map<std::string, std::string> file_digests(const std::filesystem::path& folder) {
  std::map<std::string, std::string> digests;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.ends_with("-shm")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    digests[name] = base::sha256_hex(bytes);
  }
  return digests;
}

// A store the program refuses stays byte for byte as it was, whatever its
// journal: no switch to write-ahead logging, and no merging of a log that a
// newer program left behind.
TEST(OpenStore, RefusedStoreIsLeftByteForByte) {
  // Each journal mode is paired with a refused version; the write-ahead case leaves a log that a
  // newer program would own.
  const struct {
    std::string_view journal;
    int version;
    StoreError error;
  } cases[] = {
      {"delete", 3, StoreError::UnsupportedSchema},
      {"delete", -1, StoreError::StorageFailed},
      {"wal", 3, StoreError::UnsupportedSchema},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.journal) + " " + std::to_string(c.version));
    TempFolder temp;
    {
      auto db = raw_connection(temp.path() / "zor.sqlite");
      ASSERT_TRUE(db->execute_batch("PRAGMA journal_mode=" + std::string(c.journal) +
                                    "; CREATE TABLE t(x); INSERT INTO t VALUES('kept'); PRAGMA user_version=" +
                                    std::to_string(c.version) + ";")
                      .has_value());
      // As a program that stopped abruptly leaves it: the log not yet merged.
      sqlite3_db_config(db->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    const auto before = file_digests(temp.path());
    // Confirms the setup: the log exists only in the write-ahead case.
    ASSERT_EQ(before.contains("zor.sqlite-wal"), c.journal == "wal");

    auto store = open_store(temp.path());
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error(), c.error);
    // Equal maps mean no file was added, removed or changed; for example, no -wal file appears in
    // the "delete" cases.
    EXPECT_EQ(file_digests(temp.path()), before);
  }
}

TEST(OpenStore, FolderThatCannotBeMadeIsStorageFailed) {
  TempFolder temp;
  // A regular file named "assets" blocks making the assets folder, and that failure is
  // StorageFailed.
  std::ofstream(temp.path() / "assets") << "a file where the folder belongs";
  auto store = open_store(temp.path());
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(), StoreError::StorageFailed);
  EXPECT_EQ(store_error_name(store.error()), "StorageFailed");
}

TEST(OpenStore, ReadOnlyHandleRefusesWrites) {
  TempFolder temp;
  auto store = open_store(temp.path());
  ASSERT_TRUE(store.has_value());
  auto reader = open_read_only_store(*store);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->assets, store->assets);
  auto write = reader->connection->execute_batch("INSERT INTO records VALUES('a','b','c','d')");
  EXPECT_FALSE(write.has_value());
}

// What each kind of handle runs with, read back from SQLite itself.
TEST(OpenStore, ConnectionSettingsOfEachHandle) {
  TempFolder temp;
  auto store = open_store(temp.path());
  ASSERT_TRUE(store.has_value());
  auto reader = open_read_only_store(*store);
  ASSERT_TRUE(reader.has_value());
  // Returns the text value when there is one, or else the integer written in decimal, so "wal" and
  // 2 both compare as strings.
  auto pragma = [](Connection& db, const std::string& name) {
    auto statement = db.prepare("PRAGMA " + name);
    EXPECT_TRUE(statement.has_value() && statement->step().value()) << name;
    auto text = statement->optional_text(0);
    if (text && *text) return std::string(**text);
    return std::to_string(statement->int64(0).value());
  };
  struct Case {
    Connection* db;
    const char* pragma;
    const char* value;
  };
  // In SQLite, synchronous 2 is FULL and busy_timeout is in milliseconds. foreign_keys and
  // synchronous are checked on the writer only, and query_only is 1 only on the reader.
  const Case cases[] = {
      {store->connection.get(), "journal_mode", "wal"},   {store->connection.get(), "synchronous", "2"},
      {store->connection.get(), "foreign_keys", "1"},     {store->connection.get(), "busy_timeout", "5000"},
      {store->connection.get(), "query_only", "0"},       {reader->connection.get(), "query_only", "1"},
      {reader->connection.get(), "busy_timeout", "5000"}, {reader->connection.get(), "journal_mode", "wal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pragma(*c.db, c.pragma), c.value) << c.pragma << (c.db == reader->connection.get() ? " (reader)" : "");
  }
  EXPECT_EQ(sqlite3_db_readonly(store->connection->raw(), "main"), 0);
  EXPECT_EQ(sqlite3_db_readonly(reader->connection->raw(), "main"), 1);
  // Neither handle is left inside an open transaction after opening.
  EXPECT_TRUE(store->connection->autocommit());
  EXPECT_TRUE(reader->connection->autocommit());
}

TEST(StoreError, NamesAndCodesInOrder) {
  // Index i is cast to StoreError, so the i-th enumerator must match the i-th pair; inserting an
  // enumerator moves every later one.
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"InvalidIdentity", "invalid_identity"}, {"InvalidStore", "invalid_store"},
      {"InvalidRecord", "invalid_record"},     {"LocalConflict", "local_conflict"},
      {"AssetMissing", "asset_missing"},       {"AssetIntegrity", "asset_integrity"},
      {"AssetTooLarge", "asset_too_large"},    {"UnsupportedSchema", "unsupported_schema"},
      {"StorageFull", "storage_full"},         {"StorageFailed", "storage_failed"},
      {"ReadTooLarge", "read_too_large"},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto error = static_cast<StoreError>(i);
    EXPECT_EQ(store_error_name(error), expected[i].first);
    EXPECT_EQ(store_error_code(error), expected[i].second);
  }
  // Disk-full and quota errno values map to StorageFull; any other errno, 0 included, maps to
  // StorageFailed.
  EXPECT_EQ(map_io_error(ENOSPC), StoreError::StorageFull);
  EXPECT_EQ(map_io_error(EDQUOT), StoreError::StorageFull);
  EXPECT_EQ(map_io_error(EACCES), StoreError::StorageFailed);
  EXPECT_EQ(map_io_error(0), StoreError::StorageFailed);
  // SQLITE_FULL maps to StorageFull; busy and wrapper failures map to StorageFailed.
  EXPECT_EQ(map_database_error(DbError{SQLITE_FULL, ""}), StoreError::StorageFull);
  EXPECT_EQ(map_database_error(DbError{SQLITE_BUSY, ""}), StoreError::StorageFailed);
  EXPECT_EQ(map_database_error(DbError{kWrapperFailure, ""}), StoreError::StorageFailed);
}

TEST(CheckAccount, LengthAndControlCharacters) {
  struct Case {
    std::string account;
    bool ok;
  };
  // The limit counts bytes, not characters: 42 three-byte "€" make 126 bytes and pass, while 43
  // make 129 and fail. An empty name fails, and so do tab, DEL, U+0085 and U+009F. U+00A0, ä and a
  // space pass.
  const Case cases[] = {
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\xc2\x85", false},          // U+0085
      {"a\xc2\x9f", false},          // U+009F
      {"\xc3\xa4", true},            // U+00E4
      {"with space", true},
      {"nb\xc2\xa0sp", true},        // U+00A0
      {[] { std::string s; for (int i = 0; i < 43; ++i) s += "\xe2\x82\xac"; return s; }(), false},  // 129 bytes
      {[] { std::string s; for (int i = 0; i < 42; ++i) s += "\xe2\x82\xac"; return s; }(), true},   // 126 bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_account(c.account).has_value(), c.ok) << c.account;
    if (!c.ok) {
      EXPECT_EQ(check_account(c.account).error(), StoreError::InvalidIdentity);
    }
  }
}

TEST(CheckStoreName, TheTenNamesOnly) {
  // Only these ten exact names pass; the match is case-sensitive, nothing is trimmed ("ai "
  // fails), and the table name "records" fails.
  for (std::string_view name : {"cache", "outbox", "assets", "backups", "versions", "receipts", "conflicts",
                                "migration", "workspaces", "ai"}) {
    EXPECT_TRUE(check_store_name(name).has_value()) << name;
  }
  for (std::string_view name : {"Cache", "", "records", "ai "}) {
    ASSERT_FALSE(check_store_name(name).has_value()) << name;
    EXPECT_EQ(check_store_name(name).error(), StoreError::InvalidStore);
  }
}

TEST(RecordKeyBelongsTo, ShapeOwnerAndIdLength) {
  struct Case {
    std::string key;
    bool ok;
  };
  // A key passes only as a JSON array of exactly two strings whose first is the account.
  // Whitespace and an empty id are allowed, trailing text is not, and an id of 1024 characters
  // passes while one of 1025 fails.
  const Case cases[] = {
      {R"(["acct","id"])", true},
      {R"( [ "acct" , "id" ] )", true},
      {R"(["acct",""])", true},
      {R"(["acct"])", false},
      {R"(["acct","a","b"])", false},
      {R"(["other","id"])", false},
      {R"(["acct",5])", false},
      {R"(["acct","id"]x)", false},
      {R"({"acct":"id"})", false},
      {R"(["acct","id")", false},
      {"[\"acct\",\"" + std::string(1024, 'i') + "\"]", true},
      {"[\"acct\",\"" + std::string(1025, 'i') + "\"]", false},
  };
  for (const Case& c : cases) {
    auto result = record_key_belongs_to("acct", c.key);
    EXPECT_EQ(result.has_value(), c.ok) << c.key;
    if (!c.ok) {
      EXPECT_EQ(result.error(), StoreError::InvalidRecord) << c.key;
    }
  }
  // The result is the decoded id, with JSON escapes resolved, not the raw key text.
  EXPECT_EQ(*record_key_belongs_to("acct", R"(["acct","a\u0062"])"), "ab");
}

}  // namespace
}  // namespace store
