// Per-user data protection: seals bytes so that only the same user, with the
// same entropy, can open them again. Each user has one 256-bit master key
// in a file only that user can read, inside a folder only that user can
// enter; a sealed blob is AES-256-GCM under that key with the entropy as
// associated data, so a blob opens only under the key it was sealed with
// and only with the same entropy, and any change to it is detected.
//
// Blob layout: version byte (1) || 12-byte random nonce || ciphertext
// (as long as the data) || 16-byte tag.
//
// The master key file is created on first use, atomically: a complete key
// appears under its name or none does, and a key file that already exists
// is never overwritten, because every blob sealed under it would be lost.
// A key file or folder that cannot be read, is of the wrong kind or size,
// belongs to another user or is open to group or others is an error and
// is left exactly as it is. The key never leaves this module's memory and
// is wiped after each use; nothing here logs.
//
// Thread-safe: every call reads the key file afresh, and concurrent first
// uses (threads or processes) agree on one key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

namespace platform {

inline constexpr std::size_t kMasterKeySize = 32;
inline constexpr std::uint8_t kProtectedBlobVersion = 1;
inline constexpr std::size_t kProtectedBlobNonceSize = 12;
inline constexpr std::size_t kProtectedBlobTagSize = 16;
// Bytes a blob adds to the data it seals.
inline constexpr std::size_t kProtectedBlobOverhead = 1 + kProtectedBlobNonceSize + kProtectedBlobTagSize;

enum class ProtectionError {
  // The key file or its folder could not be read or created (I/O error,
  // no permission, disk full).
  kMasterKeyUnavailable,
  // The key file or its folder is not what this module creates: wrong kind
  // (a link, a folder), wrong size, another owner, or open to group/others.
  kMasterKeyRejected,
  // The blob was not sealed under this key with this entropy, or was
  // altered, truncated or is of an unknown version.
  kBlobRejected,
  // The cipher library or the random source failed.
  kCryptoFailed,
};

// Seals `data` under the master key at `master_key_file`, creating the key
// (and its folder, mode 0700, with any missing parents) when there is none.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtectionError> protect_data(
    const std::filesystem::path& master_key_file, std::span<const std::uint8_t> data,
    std::span<const std::uint8_t> entropy);

// Opens a blob sealed by protect_data() with the same key and entropy. Never
// creates a key: with no key file there is nothing it could open.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtectionError> unprotect_data(
    const std::filesystem::path& master_key_file, std::span<const std::uint8_t> blob,
    std::span<const std::uint8_t> entropy);

}  // namespace platform
