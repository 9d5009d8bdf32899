// The archive of old history entries, "history-archive.sqlite" beside the
// store's database: gzip-compressed record texts that the maintenance step
// moved out of the live store, verified whenever they are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "store/sqlite_connection.h"
#include "store/store_error.h"

namespace store {

// Largest record text kept or restored, in bytes.
inline constexpr std::uint64_t kMaxArchivedTextBytes = 33'554'432;

// Opens (creating when missing) the archive in the folder that holds
// `assets_folder`, with its table and index. The caller owns the connection
// and uses it from one thread at a time.
[[nodiscard]] StoreResult<std::unique_ptr<Connection>> open_archive(const std::filesystem::path& assets_folder);

// The record text held by one archived row: `data` decompressed (at most one
// byte past the limit is ever produced), checked against the stored length
// and digest, and valid UTF-8. A length above the limit is ReadTooLarge
// before anything is decompressed; a stream that does not decode or does not
// match is AssetIntegrity; text that is not UTF-8 is InvalidRecord.
[[nodiscard]] StoreResult<std::string> decode_archived_payload(std::span<const std::uint8_t> data,
                                                               std::uint64_t raw_bytes, std::string_view sha256);

// The row as a query of "data,raw_bytes,sha256" returned it.
struct ArchivedRow {
  std::span<const std::uint8_t> data;
  std::uint64_t raw_bytes = 0;
  std::string_view sha256;
};
[[nodiscard]] StoreResult<std::string> read_archived_version(const ArchivedRow& row);

// Reads the current row of `query` (columns data, raw_bytes, sha256).
[[nodiscard]] DbResult<ArchivedRow> archived_row(const Statement& query);

}  // namespace store
