// Which storage keys the vault accepts, and the file names it keeps them
// under. The page keeps its sign-in data under a few fixed key names built
// from the backend's project reference; anything else is refused before any
// file is touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace signin {

// True when `key` is, byte for byte, one of the allowed key names: with
// B = "zor-auth-session-v1:" + project reference, B itself, B +
// "-code-verifier", B + "-flows-code-verifier", B + "-user",
// "zor-auth-partition-v1:" + project reference, or B + "-flow-" + F +
// "-code-verifier" with F 8 to 64 of A-Z, a-z, 0-9, "_" and "-".
[[nodiscard]] bool is_allowed_credential_key(std::string_view key);

// The allowed key names that are fixed (all but the flow code verifiers).
[[nodiscard]] std::vector<std::string> fixed_credential_keys();

// "<64 lowercase hex digits of SHA-256(key)>.bin": the key itself never
// appears on disk.
[[nodiscard]] std::string credential_file_name(std::string_view key);

// True for a name of that form.
[[nodiscard]] bool is_credential_file_name(std::string_view name);

// A fresh temporary name for a write of `key`: the file name with ".bin"
// replaced by "." + a new version-4 UUID + ".tmp".
[[nodiscard]] std::string credential_temp_file_name(std::string_view key);

}  // namespace signin
