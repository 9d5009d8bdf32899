#include "signin/credential_vault.h"

#include "base/utf8.h"
#include "platform/data_protection.h"
#include "platform/durable_file.h"
#include "platform/file_io.h"
#include "signin/credential_codes.h"
#include "signin/credential_directory.h"
#include "signin/credential_key.h"

namespace signin {
namespace {

// Credential files are the user's alone, like the folder they sit in.
constexpr mode_t kCredentialFileMode = 0600;

std::unexpected<std::string> fail(std::string_view code) { return std::unexpected(std::string(code)); }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::filesystem::path master_key_file_for(const std::filesystem::path& credential_folder) {
  std::filesystem::path folder = credential_folder.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();  // a trailing separator
  const std::filesystem::path app_folder = folder.parent_path();
  std::filesystem::path key_folder = app_folder.parent_path();
  key_folder /= app_folder.filename().string() + ".keys";
  return key_folder / "master.key";
}

std::expected<std::vector<std::uint8_t>, std::string> dpapi_transform(std::span<const std::uint8_t> data,
                                                                      std::string_view key, bool protect,
                                                                      const std::filesystem::path& credential_folder) {
  if (data.size() > kMaxProtectionBytes) return fail(kCredentialStorageFailed);
  const std::filesystem::path key_file = master_key_file_for(credential_folder);
  auto output = protect ? platform::protect_data(key_file, data, bytes_of(key))
                        : platform::unprotect_data(key_file, data, bytes_of(key));
  if (!output || output->size() > kMaxProtectionBytes) return fail(kCredentialStorageFailed);
  return std::move(*output);
}

std::expected<std::optional<std::string>, std::string> read_credential(const std::filesystem::path* folder,
                                                                      std::string_view key) {
  if (folder == nullptr) return fail(kCredentialStorageFailed);
  auto blob = platform::read_file_prefix(*folder / credential_file_name(key), kCredentialFileReadLimit);
  if (!blob) {
    if (platform::is_not_found(blob.error())) return std::nullopt;
    return fail(kCredentialStorageFailed);
  }
  auto plain = dpapi_transform(*blob, key, /*protect=*/false, *folder);
  if (!plain) return std::unexpected(std::move(plain.error()));
  std::string value(plain->begin(), plain->end());
  if (value.size() > kMaxCredentialValueBytes || !base::is_valid_utf8(value)) return fail(kCredentialStorageInvalid);
  return value;
}

std::expected<void, std::string> write_credential(const std::filesystem::path* folder, std::string_view key,
                                                  std::string_view value) {
  // Without a folder there is no master key to seal with either; nothing is
  // created on the way to this failure.
  if (folder == nullptr) return fail(kCredentialStorageFailed);
  auto blob = dpapi_transform(bytes_of(value), key, /*protect=*/true, *folder);
  if (!blob) return std::unexpected(std::move(blob.error()));

  const std::filesystem::path file = *folder / credential_file_name(key);
  const std::filesystem::path temp = *folder / credential_temp_file_name(key);
  if (!platform::replace_file_durably(temp, file, *blob, kCredentialFileMode, /*write_through=*/true)) {
    return fail(kCredentialStorageFailed);
  }

  auto stored = read_credential(folder, key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || **stored != value) return fail(kCredentialStorageUnconfirmed);
  return {};
}

std::expected<void, std::string> remove_credential(const std::filesystem::path* folder, std::string_view key) {
  if (folder == nullptr) return fail(kCredentialStorageFailed);
  auto removed = platform::remove_file(*folder / credential_file_name(key));
  if (!removed && !platform::is_not_found(removed.error())) return fail(kCredentialStorageFailed);
  return {};
}

VaultContext process_vault() { return VaultContext{credential_directory().get(), &pending_credential_keys()}; }

std::expected<std::optional<std::string>, std::string> guarded_credential_read(const VaultContext& vault,
                                                                              std::string_view key) {
  if (!is_allowed_credential_key(key)) return fail(kCredentialKeyDenied);
  auto claim = vault.pending->claim_credential_key(key);
  if (!claim) return std::unexpected(std::move(claim.error()));
  return read_credential(vault.folder, key);
}

std::expected<void, std::string> credential_set_body(const VaultContext& vault, std::string_view key,
                                                     std::string_view value) {
  if (!is_allowed_credential_key(key)) return fail(kCredentialKeyDenied);
  if (value.size() > kMaxCredentialValueBytes) return fail(kCredentialValueLimit);
  auto claim = vault.pending->claim_credential_key(key);
  if (!claim) return std::unexpected(std::move(claim.error()));
  return write_credential(vault.folder, key, value);
}

std::expected<void, std::string> credential_remove_body(const VaultContext& vault, std::string_view key) {
  if (!is_allowed_credential_key(key)) return fail(kCredentialKeyDenied);
  auto claim = vault.pending->claim_credential_key(key);
  if (!claim) return std::unexpected(std::move(claim.error()));
  return remove_credential(vault.folder, key);
}

}  // namespace signin
