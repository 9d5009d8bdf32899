/*
 * Answers the data protection's question about a credential folder in two passes. The listing
 * stops at the first entry that may be a credential file. Only when one is found are the files of
 * the fixed key names read as samples, each paired with its key name's bytes as entropy.
 */
#include "signin/sealed_credentials.h"

#include "platform/directory.h"
#include "platform/file_io.h"
#include "signin/credential_key.h"
#include "signin/credential_vault.h"

namespace signin {

std::expected<platform::SealedData, platform::ProtectionError> sealed_credentials(
    const std::filesystem::path& folder) {
  platform::SealedData sealed;
  auto reader = platform::DirectoryReader::open(folder);
  if (!reader) return std::unexpected(platform::ProtectionError::kMasterKeyUnavailable);
  for (;;) {
    auto entry = reader->next();
    if (!entry) return std::unexpected(platform::ProtectionError::kMasterKeyUnavailable);
    if (!*entry) break;
    // Values are regular files, as the vault writes them; an entry whose
    // type could not be read may be one.
    const bool may_be_value = (*entry)->type == platform::FileType::kRegular || (*entry)->type_error != 0;
    if (may_be_value && is_credential_file_name((*entry)->name)) {
      sealed.any = true;
      break;
    }
  }
  if (!sealed.any) return sealed;
  for (const std::string& key : fixed_credential_keys()) {
    auto blob = platform::read_file_prefix(folder / credential_file_name(key), kCredentialFileReadLimit);
    // A file of 131073 bytes, the read limit, is over kMaxProtectionBytes and is left out just
    // like an unreadable one.
    if (!blob || blob->size() > kMaxProtectionBytes) continue;
    sealed.samples.push_back({std::move(*blob), std::vector<std::uint8_t>(key.begin(), key.end())});
  }
  return sealed;
}

}  // namespace signin
