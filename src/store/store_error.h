// The failure kinds of the record store, with their two texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace store {

// One byte; the order is fixed and part of what callers rely on.
enum class StoreError : std::uint8_t {
  InvalidIdentity,
  InvalidStore,
  InvalidRecord,
  LocalConflict,
  AssetMissing,
  AssetIntegrity,
  AssetTooLarge,
  UnsupportedSchema,
  StorageFull,
  StorageFailed,
  ReadTooLarge,
};

template <typename T>
using StoreResult = std::expected<T, StoreError>;

// The snake_case code a failed store command answers, e.g. "local_conflict".
[[nodiscard]] std::string_view store_error_code(StoreError error);

// The variant name, e.g. "UnsupportedSchema": the error's display text, which
// start-up reports when the store cannot be opened.
[[nodiscard]] std::string_view store_error_name(StoreError error);

// A file-system failure given by its errno (0 when it carries none): a full
// disk (ENOSPC, EDQUOT) is StorageFull, every other failure StorageFailed.
[[nodiscard]] StoreError map_io_error(int os_error);

}  // namespace store
