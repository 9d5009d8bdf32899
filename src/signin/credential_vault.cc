#include "signin/credential_vault.h"

#include <chrono>

#include "base/utf8.h"
#include "platform/data_protection.h"
#include "platform/durable_file.h"
#include "platform/file_io.h"
#include "signin/credential_codes.h"
#include "signin/credential_directory.h"
#include "signin/credential_key.h"
#include "signin/sealed_credentials.h"

namespace signin {
namespace {

// Credential files are the user's alone, like the folder they sit in.
constexpr mode_t kCredentialFileMode = 0600;

std::unexpected<std::string> fail(std::string_view code) { return std::unexpected(std::string(code)); }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

const platform::KeyringItem& master_key_keyring_item() {
  static const platform::KeyringItem item{
      .schema = "com.quon.zor.beta.MasterKey",
      // The application identifier, and what the item is for.
      .attributes = {{"application", "com.quon.zor.beta"}, {"purpose", "credential-master-key"}},
      .label = "ZOR- master key of saved sign-in data",
      // Long enough for a person to answer an unlock prompt; a keyring that
      // never answers does not hold a command for longer.
      .time_limit = std::chrono::minutes(2),
  };
  return item;
}

std::filesystem::path master_key_file_for(const std::filesystem::path& credential_folder) {
  std::filesystem::path folder = credential_folder.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();  // a trailing separator
  const std::filesystem::path app_folder = folder.parent_path();
  std::filesystem::path key_folder = app_folder.parent_path();
  key_folder /= app_folder.filename().string() + ".keys";
  return key_folder / "master.key";
}

namespace {

// No new key is made while values sealed under the old one are there.
platform::MasterKeyLocation master_key_of(const VaultContext& vault) {
  const std::filesystem::path* folder = vault.folder;
  return platform::MasterKeyLocation(master_key_file_for(*folder), vault.keyring,
                                     [folder] { return sealed_credentials(*folder); });
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> dpapi_transform(std::span<const std::uint8_t> data,
                                                                      std::string_view key, bool protect,
                                                                      const VaultContext& vault) {
  if (data.size() > kMaxProtectionBytes) return fail(kCredentialStorageFailed);
  const platform::MasterKeyLocation master_key = master_key_of(vault);
  auto output = protect ? platform::protect_data(master_key, data, bytes_of(key))
                        : platform::unprotect_data(master_key, data, bytes_of(key));
  if (!output || output->size() > kMaxProtectionBytes) return fail(kCredentialStorageFailed);
  return std::move(*output);
}

std::expected<std::optional<std::string>, std::string> read_credential(const VaultContext& vault,
                                                                      std::string_view key) {
  if (vault.folder == nullptr) return fail(kCredentialStorageFailed);
  auto blob = platform::read_file_prefix(*vault.folder / credential_file_name(key), kCredentialFileReadLimit);
  if (!blob) {
    if (!platform::is_not_found(blob.error())) return fail(kCredentialStorageFailed);
    // Nothing stored; but while the keyring that keeps the key is out of
    // reach, every answer is a failure, this one included.
    if (!platform::check_master_key_reachable(master_key_of(vault))) return fail(kCredentialStorageFailed);
    return std::nullopt;
  }
  auto plain = dpapi_transform(*blob, key, /*protect=*/false, vault);
  if (!plain) return std::unexpected(std::move(plain.error()));
  std::string value(plain->begin(), plain->end());
  if (value.size() > kMaxCredentialValueBytes || !base::is_valid_utf8(value)) return fail(kCredentialStorageInvalid);
  return value;
}

std::expected<void, std::string> write_credential(const VaultContext& vault, std::string_view key,
                                                  std::string_view value) {
  // Without a folder there is no master key to seal with either; nothing is
  // created on the way to this failure.
  if (vault.folder == nullptr) return fail(kCredentialStorageFailed);
  auto blob = dpapi_transform(bytes_of(value), key, /*protect=*/true, vault);
  if (!blob) return std::unexpected(std::move(blob.error()));

  const std::filesystem::path file = *vault.folder / credential_file_name(key);
  const std::filesystem::path temp = *vault.folder / credential_temp_file_name(key);
  if (!platform::replace_file_durably(temp, file, *blob, kCredentialFileMode, /*write_through=*/true)) {
    return fail(kCredentialStorageFailed);
  }

  auto stored = read_credential(vault, key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || **stored != value) return fail(kCredentialStorageUnconfirmed);
  return {};
}

std::expected<void, std::string> remove_credential(const VaultContext& vault, std::string_view key) {
  if (vault.folder == nullptr) return fail(kCredentialStorageFailed);
  // A removal changes what the keyring's key guards, so it too waits for
  // that keyring.
  if (!platform::check_master_key_reachable(master_key_of(vault))) return fail(kCredentialStorageFailed);
  auto removed = platform::remove_file(*vault.folder / credential_file_name(key));
  if (!removed) {
    if (!platform::is_not_found(removed.error())) return fail(kCredentialStorageFailed);
    return {};
  }
  // Until the folder is flushed, a power cut could bring the removed
  // sign-in back.
  if (!platform::sync_directory(*vault.folder)) return fail(kCredentialStorageFailed);
  return {};
}

VaultContext process_vault() {
  return VaultContext{credential_directory().get(), &pending_credential_keys(), &master_key_keyring_item()};
}

std::expected<std::optional<std::string>, std::string> guarded_credential_read(const VaultContext& vault,
                                                                              std::string_view key) {
  if (!is_allowed_credential_key(key)) return fail(kCredentialKeyDenied);
  auto claim = vault.pending->claim_credential_key(key);
  if (!claim) return std::unexpected(std::move(claim.error()));
  return read_credential(vault, key);
}

std::expected<void, std::string> credential_set_body(const VaultContext& vault, std::string_view key,
                                                     std::string_view value) {
  if (!is_allowed_credential_key(key)) return fail(kCredentialKeyDenied);
  if (value.size() > kMaxCredentialValueBytes) return fail(kCredentialValueLimit);
  auto claim = vault.pending->claim_credential_key(key);
  if (!claim) return std::unexpected(std::move(claim.error()));
  return write_credential(vault, key, value);
}

std::expected<void, std::string> credential_remove_body(const VaultContext& vault, std::string_view key) {
  if (!is_allowed_credential_key(key)) return fail(kCredentialKeyDenied);
  auto claim = vault.pending->claim_credential_key(key);
  if (!claim) return std::unexpected(std::move(claim.error()));
  return remove_credential(vault, key);
}

}  // namespace signin
