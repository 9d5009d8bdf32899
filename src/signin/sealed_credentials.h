// What the vault has sealed in a credential folder, as the data protection
// asks before it makes a master key, takes one up again or seals with one
// from the keyring: whether any credential file exists, and the files of
// the fixed key names, whose entropy (the key name) is known, to prove a
// key by opening one.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/data_protection.h"

namespace signin {

// A folder that cannot be listed fails with kMasterKeyUnavailable: what it
// holds cannot be vouched for. A file of a fixed key that cannot be read is
// only left out of the samples.
[[nodiscard]] std::expected<platform::SealedData, platform::ProtectionError> sealed_credentials(
    const std::filesystem::path& folder);

}  // namespace signin
