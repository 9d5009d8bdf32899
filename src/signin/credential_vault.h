// The credential vault: each allowed storage key's value in a file of its
// own in the credential folder, sealed with the user's data protection and
// bound to the key, written durably and read back before a write counts.
//
// Every operation takes its VaultContext explicitly: the credential folder
// (null while it is not published, which fails with
// "credential_storage_failed" and touches nothing) and where a new master
// key may go; the commands pass the process's own (process_vault()), tests
// a folder of their own.
//
// The master key of the data protection lives in the user's keyring where
// a Secret Service answered when the key was first made, else in a key file
// beside the application data folder that holds the credential folder,
// never inside it: for <data home>/com.quon.zor.beta/auth-dpapi-v1 the key
// folder is <data home>/com.quon.zor.beta.keys/, holding master.key, or
// master.key.in-keyring when the key is in the keyring. A copy of the
// application data folder (a backup, a sync, a folder sent along with a bug
// report) therefore carries the sealed values without the key that opens
// them, as the values of one user do not open for another; a key in the
// keyring does not even travel with the user's files.
//
// While the keyring that keeps the key is out of reach or stays locked,
// every operation fails with "credential_storage_failed" and changes
// nothing; the values come back with the keyring. Likewise, while
// credential files exist, no new master key is ever made in place of a
// missing one (see sealed_credentials.h).
//
// Thread-safe; nothing is cached between calls. The operations block on
// files and on the keyring (which may prompt the user): never call them on
// the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data_protection.h"
#include "signin/pending_credential_keys.h"

namespace signin {

// A value is at most this many bytes of UTF-8.
inline constexpr std::size_t kMaxCredentialValueBytes = 65536;
// Data handed to the protection is at most this long, and so is its output.
inline constexpr std::size_t kMaxProtectionBytes = 131072;
// Reading a credential file stops after this many bytes: one more than any
// blob can be, so an overlong file is seen as such without reading it all.
inline constexpr std::size_t kCredentialFileReadLimit = kMaxProtectionBytes + 1;

// What the operations work with. `folder` and `pending` must outlive the
// call; `pending` is used by the guarded bodies only.
struct VaultContext {
  const std::filesystem::path* folder = nullptr;
  PendingCredentialKeys* pending = nullptr;
  // The keyring item a new master key goes to when a keyring answers; null
  // keeps a new key in the key file. A key already made stays where it is.
  const platform::KeyringItem* keyring = nullptr;
};

// The process's own: the published CredentialDirectory (or none yet), the
// process-wide PendingCredentialKeys, and the application's keyring item.
[[nodiscard]] VaultContext process_vault();

// The keyring item that holds the application's master key: schema
// "com.quon.zor.beta.MasterKey", attributes application =
// "com.quon.zor.beta" and purpose = "credential-master-key" (the data
// protection adds "key-id", which tells our item from any other). A call
// gives the keyring up to two minutes, an unlock prompt included.
[[nodiscard]] const platform::KeyringItem& master_key_keyring_item();

// The master key file for a credential folder (see above).
[[nodiscard]] std::filesystem::path master_key_file_for(const std::filesystem::path& credential_folder);

// Seals (`protect`) or opens `data` with the user's data protection under
// the master key for `vault.folder` (which must be set), with `key`'s bytes
// as entropy. Data or output over kMaxProtectionBytes, or any failure of the
// protection: "credential_storage_failed".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> dpapi_transform(
    std::span<const std::uint8_t> data, std::string_view key, bool protect, const VaultContext& vault);

// The stored value, nullopt when none is stored, or a code:
// "credential_storage_failed", "credential_storage_invalid".
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_credential(const VaultContext& vault,
                                                                                  std::string_view key);

// Stores `value` and reads it back. Codes: "credential_storage_failed",
// "credential_storage_unconfirmed", or the read-back's code. No temporary
// file remains afterwards, whatever the outcome.
[[nodiscard]] std::expected<void, std::string> write_credential(const VaultContext& vault, std::string_view key,
                                                                std::string_view value);

// Deletes the stored value; success also when none was stored. Code:
// "credential_storage_failed".
[[nodiscard]] std::expected<void, std::string> remove_credential(const VaultContext& vault, std::string_view key);

// The bodies of the three commands: the allow-list first
// ("credential_key_denied"), for a set then the value limit
// ("credential_value_limit"), then the key's claim
// ("credential_storage_pending"), the operation, and the release, which
// runs however the operation ends.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> guarded_credential_read(
    const VaultContext& vault, std::string_view key);
[[nodiscard]] std::expected<void, std::string> credential_set_body(const VaultContext& vault, std::string_view key,
                                                                   std::string_view value);
[[nodiscard]] std::expected<void, std::string> credential_remove_body(const VaultContext& vault,
                                                                      std::string_view key);

}  // namespace signin
