/*
 * Keeps asset content in files named by their SHA-256 digest and records, per account, which
 * digests it holds and at what size. store_asset_bytes writes or checks the file and registers it.
 * stage_asset does that and then inserts a staged record inside an immediate transaction.
 * read_asset goes the other way, from a record's "blob" member through the registration to the
 * file, checking size and digest along the way. Blobs travel as JSON through native_blob_from_json
 * and native_blob_to_json.
 */
#include "store/assets.h"

#include <unistd.h>

#include <array>
#include <system_error>

#include "base/sha256.h"
#include "platform/durable_file.h"
#include "platform/temporary_file.h"
#include "platform/files.h"
#include "platform/private_storage.h"
#include "store/record_queries.h"
#include "store/sqlite_connection.h"
#include "store/store_checks.h"
#include "store/wall_clock.h"

namespace store {
namespace {

// The committed records are listed before the staged ones and LIMIT 1 keeps one row, so a key
// present in both tables yields a single value.
constexpr std::string_view kAssetRecordQuery =
    "SELECT value FROM records WHERE account=?1 AND store='assets' AND key=?2 UNION ALL SELECT value FROM "
    "pending_assets WHERE account=?1 AND key=?2 LIMIT 1";
// One row per account and digest; no row means the digest is not registered for that account.
constexpr std::string_view kRegisteredSizeQuery = "SELECT bytes FROM native_assets WHERE account=?1 AND sha256=?2";
// DO NOTHING keeps the first registration: registering the same digest again for the same account
// changes no row and raises no error.
constexpr std::string_view kRegisterStatement =
    "INSERT INTO native_assets(account,sha256,bytes) VALUES(?1,?2,?3) ON CONFLICT(account,sha256) DO NOTHING";
// Yields 1 when the key is already committed or staged for the account, else 0.
constexpr std::string_view kKeyTakenQuery =
    "SELECT EXISTS(SELECT 1 FROM records WHERE account=?1 AND store='assets' AND key=?2) OR EXISTS(SELECT 1 FROM "
    "pending_assets WHERE account=?1 AND key=?2)";
constexpr std::string_view kStageStatement = "INSERT INTO pending_assets(account,key,value) VALUES(?1,?2,?3)";

std::optional<std::uint64_t> non_negative_integer(const base::json::value& value) {
  if (value.is_uint64()) return value.get_uint64();
  if (value.is_int64() && value.get_int64() >= 0) return static_cast<std::uint64_t>(value.get_int64());
  return std::nullopt;
}

std::optional<NativeBlob> blob_from_parts(const base::json::value& sha256, const base::json::value& bytes,
                                          const base::json::value& mime) {
  const auto size = non_negative_integer(bytes);
  // All three parts are checked before any is used; a numeric digest or a string size yields none.
  if (!sha256.is_string() || !size || !mime.is_string()) return std::nullopt;
  return NativeBlob{std::string(sha256.get_string()), *size, std::string(mime.get_string())};
}

// The temporary name joins the process id and the time in nanoseconds, and
// the file is created new, so two writers never share one.
StoreResult<std::filesystem::path> temporary_asset_path(const std::filesystem::path& assets) {
  auto now = wall_clock_nanos();
  if (!now) return std::unexpected(now.error());
  return assets / (".pending-" + std::to_string(::getpid()) + "-" + std::to_string(*now));
}

// Creates the content under a temporary name, flushes it to the disk and only
// then renames it onto its digest, so a crash never leaves a partial file
// under a digest name. The folder is flushed after the rename: the database
// row that names the digest is committed next, and after a power cut it must
// not outlive the file. A temporary file of a failed write is removed.
StoreResult<void> write_asset_file(const std::filesystem::path& assets, const std::filesystem::path& final_path,
                                   std::span<const std::uint8_t> content) {
  auto temporary = temporary_asset_path(assets);
  if (!temporary) return std::unexpected(temporary.error());
  // Deleted again on every way out unless it reaches its digest name.
  auto file = platform::TemporaryFile::create_new(*temporary, platform::kPrivateFileMode);
  if (!file) return std::unexpected(map_io_error(file.error().value()));
  // Private whatever the umask, like the database that names it.
  if (auto restricted = platform::restrict_file_to_owner(file->fd().get()); !restricted) {
    return std::unexpected(map_io_error(restricted.error().value()));
  }
  if (auto written = platform::write_all(file->fd().get(), content); !written) {
    return std::unexpected(map_io_error(written.error().value()));
  }
  if (auto synced = platform::sync_file(file->fd().get()); !synced) {
    return std::unexpected(map_io_error(synced.error().value()));
  }
  (void)file->close();  // the content is on the device; a close error changes nothing
  if (auto moved = file->move_onto(final_path, /*write_through=*/true); !moved) {
    return std::unexpected(map_io_error(moved.error().value()));
  }
  return {};
}

}  // namespace

std::optional<NativeBlob> native_blob_from_json(const base::json::value& value,
                                                const base::json::RepeatedMembers& repeats) {
  if (const auto* list = value.if_array()) {
    // The array form must have exactly three elements, [digest, size, mime]; a fourth element
    // makes it no blob.
    if (list->size() != 3) return std::nullopt;
    return blob_from_parts((*list)[0], (*list)[1], (*list)[2]);
  }
  if (const auto* object = value.if_object()) {
    // A member named twice in the page's text makes the blob invalid, rather than letting one of
    // the copies win.
    for (std::string_view name : {"sha256", "bytes", "mime"}) {
      if (base::json::is_repeated(repeats, "", name)) return std::nullopt;
    }
    const auto* sha256 = object->if_contains("sha256");
    const auto* bytes = object->if_contains("bytes");
    const auto* mime = object->if_contains("mime");
    if (sha256 == nullptr || bytes == nullptr || mime == nullptr) return std::nullopt;
    return blob_from_parts(*sha256, *bytes, *mime);
  }
  return std::nullopt;
}

base::json::value native_blob_to_json(const NativeBlob& blob) {
  base::json::object out;
  out.emplace("sha256", blob.sha256);
  out.emplace("bytes", blob.bytes);
  out.emplace("mime", blob.mime);
  return out;
}

StoreResult<std::optional<std::uint64_t>> registered_asset_size(Connection& connection, std::string_view account,
                                                               std::string_view sha256) {
  auto query = connection.prepare(kRegisteredSizeQuery, {account, sha256});
  if (!query) return std::unexpected(map_database_error(query.error()));
  // No row gives an empty result, which is returned as none rather than as an error.
  auto size = single_uint64(*query);
  if (!size) return std::unexpected(map_database_error(size.error()));
  return *size;
}

StoreResult<NativeBlob> store_asset_bytes(RecordStore& store, std::string_view account,
                                          std::span<const std::uint8_t> content, std::string_view mime) {
  // These checks run before any hashing or file work, so a 60 MB content fails with AssetTooLarge
  // without touching the folder.
  if (auto checked = check_account(account); !checked) return std::unexpected(checked.error());
  if (content.size() > kMaxAssetBytes) return std::unexpected(StoreError::AssetTooLarge);
  if (mime.size() > kMaxMimeBytes) return std::unexpected(StoreError::InvalidRecord);

  // The digest doubles as the file name, so equal content sent twice, or by two accounts, shares
  // one file.
  const std::string digest = base::sha256_hex(content);
  const std::filesystem::path final_path = store.assets / digest;
  std::error_code ec;
  const auto status = std::filesystem::status(final_path, ec);
  // When the file exists it is read back and hashed; a file whose content no longer matches its
  // name fails with AssetIntegrity.
  if (!ec && std::filesystem::exists(status)) {
    // Content is never rewritten: an existing file must already hold it.
    auto existing = platform::read_file(final_path);
    if (!existing) return std::unexpected(map_io_error(existing.error()));
    if (base::sha256_hex(*existing) != digest) return std::unexpected(StoreError::AssetIntegrity);
  } else if (auto written = write_asset_file(store.assets, final_path, content); !written) {
    return std::unexpected(written.error());
  }

  // The row is inserted only after its file is in place. The mime type is not registered, only
  // returned.
  auto registered = store.connection->prepare(kRegisterStatement, {account, digest, std::uint64_t{content.size()}});
  if (!registered) return std::unexpected(map_database_error(registered.error()));
  if (auto done = registered->execute(); !done) return std::unexpected(map_database_error(done.error()));
  return NativeBlob{digest, content.size(), std::string(mime)};
}

StoreResult<NativeBlob> stage_asset(RecordStore& store, std::string_view account,
                                    std::span<const std::uint8_t> content, std::string_view mime,
                                    base::json::value record) {
  if (auto checked = check_account(account); !checked) return std::unexpected(checked.error());
  // The record must be an object whose "key" belongs to `account`, whose "accountId" is `account`,
  // whose "assetId" matches the id taken from the key, and which has an object "metadata". Any
  // failure is InvalidRecord or the key check's own error.
  auto* fields = record.if_object();
  if (fields == nullptr) return std::unexpected(StoreError::InvalidRecord);
  const auto* key_member = fields->if_contains("key");
  if (key_member == nullptr || !key_member->is_string()) return std::unexpected(StoreError::InvalidRecord);
  const std::string key(key_member->get_string());
  auto asset_id = record_key_belongs_to(account, key);
  if (!asset_id) return std::unexpected(asset_id.error());
  const auto* account_member = fields->if_contains("accountId");
  if (account_member == nullptr || !account_member->is_string() || account_member->get_string() != account) {
    return std::unexpected(StoreError::InvalidRecord);
  }
  const auto* id_member = fields->if_contains("assetId");
  if (id_member == nullptr || !id_member->is_string() || id_member->get_string() != *asset_id) {
    return std::unexpected(StoreError::InvalidRecord);
  }
  const auto* metadata = fields->if_contains("metadata");
  if (metadata == nullptr || !metadata->is_object()) return std::unexpected(StoreError::InvalidRecord);

  // The content and its registration are written before the transaction begins and outside it,
  // which is why they remain after a refused staging.
  auto blob = store_asset_bytes(store, account, content, mime);
  if (!blob) return std::unexpected(blob.error());

  (*fields)["blob"] = native_blob_to_json(*blob);
  (*fields)["status"] = "local";
  (*fields)["recoveredStaging"] = true;
  // The record is serialized only after the three members are set, so the staged text carries the
  // blob just written.
  const std::string text = record_value_to_text(record);

  Connection& connection = *store.connection;
  // An immediate transaction takes the write lock at once, so no other writer can stage or commit
  // this key between the check and the insert.
  auto transaction = Transaction::begin(connection, TransactionKind::kImmediate);
  if (!transaction) return std::unexpected(map_database_error(transaction.error()));
  auto taken_query = connection.prepare(kKeyTakenQuery, {account, key});
  if (!taken_query) return std::unexpected(map_database_error(taken_query.error()));
  auto taken = single_int64(*taken_query);
  if (!taken) return std::unexpected(map_database_error(taken.error()));
  // A key already committed or staged is refused with LocalConflict rather than replaced.
  if (*taken != 0) return std::unexpected(StoreError::LocalConflict);
  auto staged = connection.prepare(kStageStatement, {account, key, text});
  if (!staged) return std::unexpected(map_database_error(staged.error()));
  if (auto done = staged->execute(); !done) return std::unexpected(map_database_error(done.error()));
  if (auto committed = transaction->commit(); !committed) return std::unexpected(map_database_error(committed.error()));
  return blob;
}

StoreResult<std::string> read_asset(RecordStore& store, std::string_view account, std::string_view key) {
  if (auto checked = check_account(account); !checked) return std::unexpected(checked.error());
  if (auto owned = record_key_belongs_to(account, key); !owned) return std::unexpected(owned.error());

  auto query = store.connection->prepare(kAssetRecordQuery, {account, key});
  if (!query) return std::unexpected(map_database_error(query.error()));
  auto text = single_text(*query);
  if (!text) return std::unexpected(map_database_error(text.error()));
  // No row in either table means there is no such asset.
  if (!*text) return std::unexpected(StoreError::AssetMissing);
  auto record = record_text_to_value(**text);
  if (!record) return std::unexpected(record.error());

  const auto* fields = record->if_object();
  // A record that is not an object, or lacks "blob", counts as a missing asset, not a corrupt one.
  const auto* member = fields != nullptr ? fields->if_contains("blob") : nullptr;
  if (member == nullptr) return std::unexpected(StoreError::AssetMissing);
  auto blob = native_blob_from_json(*member);
  if (!blob) return std::unexpected(StoreError::AssetMissing);
  // A digest that fails the lowercase hex check is refused with AssetIntegrity before it is joined
  // to the folder path.
  if (!base::is_lower_hex_digest(blob->sha256)) return std::unexpected(StoreError::AssetIntegrity);
  auto registered = registered_asset_size(*store.connection, account, blob->sha256);
  if (!registered) return std::unexpected(registered.error());
  // The record's size must equal the registered one: a record claiming 10 bytes for a digest
  // registered at 12 is treated as missing.
  if (!*registered || **registered != blob->bytes) return std::unexpected(StoreError::AssetMissing);

  auto content = platform::read_file(store.assets / blob->sha256);
  if (!content) return std::unexpected(map_io_error(content.error()));
  // The file is checked by length and by hash, so a file truncated or replaced since it was
  // written fails with AssetIntegrity.
  if (content->size() != blob->bytes || base::sha256_hex(*content) != blob->sha256) {
    return std::unexpected(StoreError::AssetIntegrity);
  }
  return std::move(*content);
}

}  // namespace store
