// The user's keyring, reached through the Secret Service on the session bus
// (GNOME Keyring, KWallet, KeePassXC, ...), which the user's login unlocks.
// It keeps small binary secrets as items that the caller finds again by
// attributes of its own.
//
// Every call blocks its thread until the keyring has answered or the item's
// time limit has passed, whichever comes first; the limit covers the whole
// call, prompts included. The keyring may ask the user (to unlock a
// collection, or to create the default one); that prompt is the desktop's
// to show, and a call waits for the user's answer within the same limit.
// Each call opens a connection to the service of its own, so a keyring
// that was restarted is found again by the next call.
//
// Thread-safe. A call on a thread that runs the process's main loop is
// refused with kUnavailable before anything is asked: it could freeze the
// window for as long as a prompt stays open.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// One kind of item in the keyring.
struct KeyringItem {
  // The schema name, stored with the item as keyring tools expect.
  std::string schema;
  // The attributes that find the item again (at least one, at most 32; all
  // must match, and so must the schema).
  std::vector<std::pair<std::string, std::string>> attributes;
  // The label that the desktop's keyring manager shows.
  std::string label;
  // The longest one call may take, prompts included.
  std::chrono::milliseconds time_limit{0};
};

enum class KeyringError {
  // No keyring to ask: no session bus, or no Secret Service on it (none
  // runs and the bus cannot start one).
  kNoService,
  // A Secret Service is there but gave no usable answer: a collection
  // stayed locked, it refused or failed the request, or it did not answer
  // within the time limit (also: the call was made on the main loop's
  // thread).
  kUnavailable,
};

// Bytes of a secret, wiped when dropped.
class SecretBytes {
 public:
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&&) = delete;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The secrets of every item, in any collection, of the schema `item.schema`
// whose attributes include all of `item.attributes`; empty when there is
// none. An item of another schema never matches. Locked items are
// unlocked first (the keyring may prompt); one that stays locked fails the
// call with kUnavailable, since its secret might be the one looked for.
[[nodiscard]] std::expected<std::vector<SecretBytes>, KeyringError> find_keyring_secrets(const KeyringItem& item);

// Adds a new item holding `secret` to the user's default collection,
// unlocking that collection, or creating it where there is none, as the
// keyring asks the user to. Never replaces an existing item.
[[nodiscard]] std::expected<void, KeyringError> add_keyring_secret(const KeyringItem& item,
                                                                   std::span<const std::uint8_t> secret);

}  // namespace platform
