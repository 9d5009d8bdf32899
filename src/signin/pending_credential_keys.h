// The credential keys with a vault operation in flight. Operations on one
// key exclude each other without waiting: a second caller is refused at once
// with "credential_storage_pending" and may try again later. Operations on
// different keys never contend beyond the brief set update.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "base/poison_lock.h"

namespace signin {

class PendingCredentialKeys;

// One key's claim, from claim_credential_key() to its destruction, which
// releases it however the operation ends (an exception unwinding included).
// Move-only; a moved-from claim releases nothing.
class CredentialClaim {
 public:
  CredentialClaim(CredentialClaim&& other) noexcept;
  CredentialClaim& operator=(CredentialClaim&&) = delete;
  CredentialClaim(const CredentialClaim&) = delete;
  CredentialClaim& operator=(const CredentialClaim&) = delete;
  ~CredentialClaim();

  [[nodiscard]] const std::string& key() const { return key_; }

 private:
  friend class PendingCredentialKeys;
  CredentialClaim(PendingCredentialKeys* owner, std::string key) : owner_(owner), key_(std::move(key)) {}

  PendingCredentialKeys* owner_;  // not owned; outlives the claim
  std::string key_;
};

// Thread-safe. The lock guards only the set and is held only for a lookup
// and an insertion or a removal, never during file work, so a failing
// operation cannot poison it; if it is poisoned all the same, claims fail
// with "credential_storage_failed" and releases do nothing.
class PendingCredentialKeys {
 public:
  PendingCredentialKeys() = default;
  PendingCredentialKeys(const PendingCredentialKeys&) = delete;
  PendingCredentialKeys& operator=(const PendingCredentialKeys&) = delete;

  // Claims `key`: "credential_storage_pending" when it is already claimed
  // (the set is then unchanged), "credential_storage_failed" when the lock
  // is poisoned.
  [[nodiscard]] std::expected<CredentialClaim, std::string> claim_credential_key(std::string_view key);

  // Ends a claim; nothing happens for a key that is not in the set. Called
  // by ~CredentialClaim.
  void release_credential_key(const std::string& key);

  [[nodiscard]] bool TEST_contains(const std::string& key);
  void TEST_poison() { keys_.TEST_poison(); }

 private:
  base::PoisonLock<std::set<std::string, std::less<>>> keys_;
};

// The process-wide set, created on first use (concurrent first users wait
// for it) and alive until the process ends.
[[nodiscard]] PendingCredentialKeys& pending_credential_keys();

}  // namespace signin
