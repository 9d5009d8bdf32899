// Small queries that several store operations run on the records tables.
// Internal to the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/sqlite_connection.h"

namespace store {

// The stored generation of (account, store); 0 when there is no row. A
// stored value that is negative or not an integer is a database failure.
[[nodiscard]] DbResult<std::uint64_t> read_generation(Statement& generation_query, std::string_view account,
                                                      std::string_view store);
inline constexpr std::string_view kGenerationQuery =
    "SELECT generation FROM generations WHERE account=?1 AND store=?2";

// Runs `statement` (already bound) for at most one row and copies the text
// of its first column; none when there is no row.
[[nodiscard]] DbResult<std::optional<std::string>> single_text(Statement& statement);

// Runs `statement` (already bound) for at most one row and reads its first
// column as a non-negative integer; none when there is no row.
[[nodiscard]] DbResult<std::optional<std::uint64_t>> single_uint64(Statement& statement);

// Runs `statement` (already bound) for exactly one row and reads the integer
// of its first column; no row is a failure.
[[nodiscard]] DbResult<std::int64_t> single_int64(Statement& statement);

// The text of the record (account, store, key), if any.
[[nodiscard]] DbResult<std::optional<std::string>> read_record_text(Connection& connection, std::string_view account,
                                                                    std::string_view store, std::string_view key);

}  // namespace store
