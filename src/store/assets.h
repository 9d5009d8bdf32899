// Byte content kept once per SHA-256 digest in the folder "assets", the
// per-account registry of that content, and staged asset records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "store/record_store.h"

namespace store {

class Connection;

// The description of one stored content.
struct NativeBlob {
  std::string sha256;  // 64 lowercase hexadecimal digits
  std::uint64_t bytes = 0;
  std::string mime;
};

// Largest content, in bytes.
inline constexpr std::uint64_t kMaxAssetBytes = 52'428'800;
// Longest Base64 text accepted for decoding; anything longer is refused
// before a job starts.
inline constexpr std::uint64_t kMaxAssetTextBytes = 73'400'320;
inline constexpr std::size_t kMaxMimeBytes = 200;

// Reads a blob from {"sha256","bytes","mime"} (each exactly once, other
// members ignored) or from a three-element array in that order; "bytes" must
// be a non-negative JSON integer. `repeats` are the member names the text of
// `value` gave twice (relative to it), when it came from the page. None for
// anything else: the caller answers with its own code.
[[nodiscard]] std::optional<NativeBlob> native_blob_from_json(const base::json::value& value,
                                                             const base::json::RepeatedMembers& repeats = {});
// {"sha256","bytes","mime"} in that order.
[[nodiscard]] base::json::value native_blob_to_json(const NativeBlob& blob);

// The registered size of `sha256` for `account`; none when not registered.
[[nodiscard]] StoreResult<std::optional<std::uint64_t>> registered_asset_size(Connection& connection,
                                                                             std::string_view account,
                                                                             std::string_view sha256);

// Stores `content` under its digest (written only when no file of that digest
// exists; an existing one must hash to its name) and registers it for
// `account`. Call with the store lock held.
[[nodiscard]] StoreResult<NativeBlob> store_asset_bytes(RecordStore& store, std::string_view account,
                                                        std::span<const std::uint8_t> content, std::string_view mime);

// store_asset_bytes(), then stages `record` (an asset record of `account`)
// with its "blob", "status" and "recoveredStaging" set, unless its key is
// already committed or staged (LocalConflict). The content stays stored
// whatever happens after it was written. Call with the store lock held.
[[nodiscard]] StoreResult<NativeBlob> stage_asset(RecordStore& store, std::string_view account,
                                                  std::span<const std::uint8_t> content, std::string_view mime,
                                                  base::json::value record);

// The content of the asset record `key` (the committed record, else the
// staged one), verified against its registration, size and digest. Call with
// the store lock held.
[[nodiscard]] StoreResult<std::string> read_asset(RecordStore& store, std::string_view account,
                                                  std::string_view key);

}  // namespace store
