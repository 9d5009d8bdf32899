#include "store/record_store.h"

#include <sqlite3.h>

#include <string>
#include <system_error>

#include "base/utf8.h"
#include "platform/private_storage.h"
#include "store/sqlite_connection.h"

namespace store {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kReadWriteFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
constexpr std::uint32_t kSchemaVersion = 2;

constexpr const char* kConnectionSettings =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;";

constexpr const char* kSchemaBatch =
    "BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS records(account TEXT NOT NULL, store TEXT NOT NULL, key TEXT NOT "
    "NULL, value TEXT NOT NULL, PRIMARY KEY(account,store,key)); CREATE TABLE IF NOT EXISTS generations(account "
    "TEXT NOT NULL, store TEXT NOT NULL, generation INTEGER NOT NULL, PRIMARY KEY(account,store)); CREATE TABLE IF "
    "NOT EXISTS native_assets(account TEXT NOT NULL, sha256 TEXT NOT NULL, bytes INTEGER NOT NULL, PRIMARY "
    "KEY(account,sha256)); CREATE TABLE IF NOT EXISTS pending_assets(account TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT NOT NULL, PRIMARY KEY(account,key)); PRAGMA user_version=2; COMMIT;";

// The path as the UTF-8 text SQLite takes: it must be valid UTF-8 and hold no
// NUL, which would cut it short.
StoreResult<std::string> database_path_text(const std::string& path) {
  if (path.find('\0') != std::string::npos || !base::is_valid_utf8(path)) {
    return std::unexpected(StoreError::StorageFailed);
  }
  return path;
}

// Creates `folder` with every missing parent, each new one private to the
// user (0700); an existing folder is fine.
StoreResult<void> create_folders(const std::filesystem::path& folder) {
  auto made = platform::create_private_folders(folder);
  if (!made) return std::unexpected(map_io_error(made.error().value()));
  return {};
}

StoreResult<std::uint32_t> read_schema_version(Connection& connection) {
  auto statement = connection.prepare("PRAGMA user_version");
  if (!statement) return std::unexpected(map_database_error(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(map_database_error(row.error()));
  if (!*row) return std::unexpected(StoreError::StorageFailed);
  auto version = statement->int64(0);
  if (!version) return std::unexpected(map_database_error(version.error()));
  if (*version < 0 || *version > static_cast<std::int64_t>(UINT32_MAX)) {
    return std::unexpected(StoreError::StorageFailed);
  }
  return static_cast<std::uint32_t>(*version);
}

}  // namespace

RecordStore::RecordStore() = default;
RecordStore::RecordStore(std::filesystem::path assets_folder, std::unique_ptr<Connection> db)
    : assets(std::move(assets_folder)), connection(std::move(db)) {}
RecordStore::~RecordStore() = default;
RecordStore::RecordStore(RecordStore&&) noexcept = default;
RecordStore& RecordStore::operator=(RecordStore&&) noexcept = default;

StoreResult<RecordStore> open_store(const std::filesystem::path& data_folder) {
  if (auto made = create_folders(data_folder); !made) return std::unexpected(made.error());
  std::filesystem::path assets = data_folder / "assets";
  if (auto made = create_folders(assets); !made) return std::unexpected(made.error());

  auto path = database_path_text((data_folder / "zor.sqlite").string());
  if (!path) return std::unexpected(path.error());
  auto connection = Connection::open(*path, kReadWriteFlags);
  if (!connection) return std::unexpected(map_database_error(connection.error()));
  // From here on the connection closes itself on every early return.
  Connection& db = **connection;
  if (auto set = db.set_busy_timeout(kBusyTimeoutMs); !set) return std::unexpected(map_database_error(set.error()));
  // The version is read before anything can write: a store of a newer
  // program is refused exactly as it is (switching its journal to WAL would
  // already rewrite its header).
  auto version = read_schema_version(db);
  if (!version || *version > kSchemaVersion) {
    // Nor may closing merge a log that the newer program left behind.
    sqlite3_db_config(db.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return std::unexpected(version ? StoreError::UnsupportedSchema : version.error());
  }
  if (auto set = db.execute_batch(kConnectionSettings); !set) {
    return std::unexpected(map_database_error(set.error()));
  }
  if (auto made = db.execute_batch(kSchemaBatch); !made) {
    // The batch opens its own transaction; leave none behind.
    rollback_if_open(db);
    return std::unexpected(map_database_error(made.error()));
  }
  return RecordStore(std::move(assets), std::move(*connection));
}

StoreResult<RecordStore> open_read_only_store(const RecordStore& store) {
  auto name = store.connection->main_file_name();
  if (!name) return std::unexpected(StoreError::StorageFailed);
  auto path = database_path_text(*name);
  if (!path) return std::unexpected(path.error());
  auto connection = Connection::open(*path, kReadOnlyFlags);
  if (!connection) return std::unexpected(map_database_error(connection.error()));
  if (auto set = (*connection)->set_busy_timeout(kBusyTimeoutMs); !set) {
    return std::unexpected(map_database_error(set.error()));
  }
  if (auto set = (*connection)->execute_batch("PRAGMA query_only=ON;"); !set) {
    return std::unexpected(map_database_error(set.error()));
  }
  return RecordStore(store.assets, std::move(*connection));
}

}  // namespace store
