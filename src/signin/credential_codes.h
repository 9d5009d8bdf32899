// The failure codes of the credential vault, as the page receives them.
#pragma once

#include <string_view>

namespace signin {

inline constexpr std::string_view kCredentialKeyDenied = "credential_key_denied";
inline constexpr std::string_view kCredentialValueLimit = "credential_value_limit";
inline constexpr std::string_view kCredentialStoragePending = "credential_storage_pending";
// The family's generic failure, also the answer of a job that ends abnormally.
inline constexpr std::string_view kCredentialStorageFailed = "credential_storage_failed";
inline constexpr std::string_view kCredentialStorageInvalid = "credential_storage_invalid";
inline constexpr std::string_view kCredentialStorageUnconfirmed = "credential_storage_unconfirmed";

}  // namespace signin
