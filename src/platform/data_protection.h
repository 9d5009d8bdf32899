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
// is left exactly as it is. The key never leaves this module's memory but
// for the keyring that keeps it, and is wiped after each use; nothing here
// logs.
//
// The key may live in the user's keyring instead (see MasterKeyLocation):
// where the caller allows it and a Secret Service answers when the key is
// first made, the key goes there and the key folder only records that it
// did, in "<key file name>.in-keyring". Where the key lives is decided that
// once and never changes by itself: a key file is never moved into the
// keyring, and a key kept in the keyring is never replaced by a file, nor
// by a new key while the keyring is out of reach or stays locked.
//
// The keyring is shared with every other program of the user, any of which
// can add items with any attributes; only the item this module made is
// used. The key goes in as an item of the caller's schema with the
// caller's attributes plus "key-id", a random version-4 UUID made with the
// key, and the record names that id on a line of its own:
//
//   The master key is kept in the user's keyring, as the item "<label>".
//   key-id: <36-character UUID>
//
// Items of another schema, with another id, or whose secret is not a key
// are ignored, whatever they hold. The named item is no more trusted than
// any other: every program of the user can replace its secret, or add
// another item under its id. So while the caller reports sealed data that
// can be tried, its key is used only once it opens some of it (the blob
// being opened, when opening), the same proof a key taken up again needs;
// of several keys under the id, the one that opens it is the key. A named
// key that opens none of it fails the call with kMasterKeyUnavailable and
// changes nothing. With nothing to try it by (nothing sealed, or only blobs
// whose entropy the caller cannot name), the named key is used as it is.
//
// Where the record is missing, or names no id (an earlier version's
// record), or its item is gone, a key of the schema is taken up again only
// when it opens data sealed before (which proves it sealed it); it is then
// stored again as a new item under a new id, and the record rewritten to
// name it. (An item of the schema that opens nothing is never taken up,
// even when it is the only one: anyone can add such an item before the
// first use.) Where nothing sealed exists, a new key is made instead, as
// on a first use.
//
// No new key, in the file or in the keyring, is ever made while the caller
// reports sealed data (MasterKeyLocation::sealed): the call fails with
// kMasterKeyUnavailable and changes nothing, so a missing key file, record
// or item never silently orphans sealed data.
//
// Temporary files this module names in the key folder (".master-key-" +
// UUID + ".tmp") are swept at each use once nothing is being made there:
// one left behind by a failed clean-up is a second link to the key.
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "platform/secret_service.h"

namespace platform {

inline constexpr std::size_t kMasterKeySize = 32;
inline constexpr std::uint8_t kProtectedBlobVersion = 1;
inline constexpr std::size_t kProtectedBlobNonceSize = 12;
inline constexpr std::size_t kProtectedBlobTagSize = 16;
// Bytes a blob adds to the data it seals.
inline constexpr std::size_t kProtectedBlobOverhead = 1 + kProtectedBlobNonceSize + kProtectedBlobTagSize;

enum class ProtectionError {
  // The key file or its folder could not be read or created (I/O error,
  // no permission, disk full), or the keyring that keeps the key did not
  // answer, stayed locked or could not store a new one.
  kMasterKeyUnavailable,
  // The key file or its folder is not what this module creates: wrong kind
  // (a link, a folder), wrong size, another owner, or open to group/others;
  // or the key folder names both homes; or the record is not one this
  // module writes; or two different keys both claim to be the one.
  kMasterKeyRejected,
  // The blob was not sealed under this key with this entropy, or was
  // altered, truncated or is of an unknown version.
  kBlobRejected,
  // The cipher library or the random source failed.
  kCryptoFailed,
};

// A blob sealed earlier, with the entropy it was sealed with.
struct SealedBlob {
  std::vector<std::uint8_t> blob;
  std::vector<std::uint8_t> entropy;
};

// What the caller has sealed so far, as far as it can tell.
struct SealedData {
  // Some blob sealed earlier exists, opened or not.
  bool any = false;
  // Those whose entropy the caller knows, which can prove a key.
  std::vector<SealedBlob> samples;
};

// Asked before a key is made, taken up again, or taken from the keyring to
// seal (see above); a failure fails the call. An empty probe reports
// nothing sealed.
using SealedDataProbe = std::function<std::expected<SealedData, ProtectionError>()>;

// Where a user's master key is kept: the key file's path, whose folder is
// the key folder, and, when the key may live in the keyring, the keyring
// item that holds it. A path alone means the key file only.
struct MasterKeyLocation {
  MasterKeyLocation(std::filesystem::path key_file, const KeyringItem* keyring_item = nullptr,
                    SealedDataProbe sealed_data = {})
      : file(std::move(key_file)), keyring(keyring_item), sealed(std::move(sealed_data)) {}

  std::filesystem::path file;
  // Borrowed; must outlive every call given this location. Null: file only.
  // The schema, attributes and label of the item; "key-id" is added here.
  const KeyringItem* keyring;
  // What the caller has sealed under this key.
  SealedDataProbe sealed;
};

// Seals `data` under the master key at `key`, creating the key when there
// is none and nothing sealed is reported: in the keyring when one answers
// and `key` allows it, else in the key file (and its folder, mode 0700,
// with any missing parents). A key from the keyring must first open
// something `key.sealed` reports, where it reports any that can be tried.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtectionError> protect_data(
    const MasterKeyLocation& key, std::span<const std::uint8_t> data, std::span<const std::uint8_t> entropy);

// Opens a blob sealed by protect_data() with the same key and entropy. Never
// creates a key: with no key there is nothing it could open. A keyring key
// must open `blob`, or failing that something `key.sealed` reports (then
// `blob` itself is rejected); one the key folder no longer names is taken
// up again when it opens `blob`.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtectionError> unprotect_data(
    const MasterKeyLocation& key, std::span<const std::uint8_t> blob, std::span<const std::uint8_t> entropy);

// Fails with kMasterKeyUnavailable when the key is kept in the keyring and
// the keyring does not answer or stays locked; succeeds otherwise without
// looking further (a key file, or no key yet, is never a reason). For work
// that changes sealed data without opening it, which must wait for the
// key's keyring just as sealing and opening do.
[[nodiscard]] std::expected<void, ProtectionError> check_master_key_reachable(const MasterKeyLocation& key);

}  // namespace platform
