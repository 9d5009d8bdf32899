#include "store/history_archive.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/sha256.h"
#include "base/utf8.h"
#include "store/gzip_codec.h"

namespace store {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kArchiveFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

constexpr const char* kArchiveSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA cache_size=-2048; CREATE TABLE IF NOT EXISTS "
    "archived(account TEXT NOT NULL, store TEXT NOT NULL, key TEXT NOT NULL, workspace TEXT NOT NULL, revision "
    "INTEGER NOT NULL, created INTEGER NOT NULL, source TEXT, cloud INTEGER, raw_bytes INTEGER NOT NULL, sha256 "
    "TEXT NOT NULL, data BLOB NOT NULL, PRIMARY KEY(account,store,key)); CREATE INDEX IF NOT EXISTS "
    "archive_history ON archived(account,store,workspace,created DESC,key DESC);";

// Runs the schema batch, again and again while SQLite answers "database is
// locked", until the busy timeout has passed. The batch switches the journal
// to WAL outside any transaction, and SQLite does that by reading the file's
// header and then upgrading to a write: when another connection got the write
// lock in between (two jobs creating the archive at once), waiting cannot
// help that statement, so SQLite fails it at once instead of calling the busy
// handler. Every statement of the batch may run twice, and a failed one
// leaves no transaction open, so running the whole batch again is safe.
DbResult<void> run_schema_batch(Connection& connection) {
  using std::chrono::milliseconds;
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(kBusyTimeoutMs);
  milliseconds pause(1);
  while (true) {
    auto made = connection.execute_batch(kArchiveSchema);
    if (made || made.error().code != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return made;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, milliseconds(50));
  }
}

}  // namespace

StoreResult<std::unique_ptr<Connection>> open_archive(const std::filesystem::path& assets_folder) {
  const std::filesystem::path folder = assets_folder.parent_path();
  if (folder.empty()) return std::unexpected(StoreError::StorageFailed);
  const std::string path = (folder / "history-archive.sqlite").string();
  if (path.find('\0') != std::string::npos || !base::is_valid_utf8(path)) {
    return std::unexpected(StoreError::StorageFailed);
  }
  auto connection = Connection::open(path, kArchiveFlags);
  if (!connection) return std::unexpected(map_database_error(connection.error()));
  if (auto set = (*connection)->set_busy_timeout(kBusyTimeoutMs); !set) {
    return std::unexpected(map_database_error(set.error()));
  }
  if (auto made = run_schema_batch(**connection); !made) {
    return std::unexpected(map_database_error(made.error()));
  }
  return std::move(*connection);
}

StoreResult<std::string> decode_archived_payload(std::span<const std::uint8_t> data, std::uint64_t raw_bytes,
                                                 std::string_view sha256) {
  if (raw_bytes > kMaxArchivedTextBytes) return std::unexpected(StoreError::ReadTooLarge);
  auto text = gunzip_limited(data, kMaxArchivedTextBytes + 1);
  if (!text) return std::unexpected(StoreError::AssetIntegrity);
  if (text->size() != raw_bytes || base::sha256_hex(*text) != sha256) {
    return std::unexpected(StoreError::AssetIntegrity);
  }
  if (!base::is_valid_utf8(*text)) return std::unexpected(StoreError::InvalidRecord);
  return std::move(*text);
}

StoreResult<std::string> read_archived_version(const ArchivedRow& row) {
  return decode_archived_payload(row.data, row.raw_bytes, row.sha256);
}

DbResult<ArchivedRow> archived_row(const Statement& query) {
  auto data = query.blob(0);
  if (!data) return std::unexpected(data.error());
  auto raw_bytes = query.uint64(1);
  if (!raw_bytes) return std::unexpected(raw_bytes.error());
  auto sha256 = query.text(2);
  if (!sha256) return std::unexpected(sha256.error());
  return ArchivedRow{*data, *raw_bytes, *sha256};
}

}  // namespace store
