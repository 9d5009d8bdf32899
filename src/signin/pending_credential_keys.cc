/*
 * Hands out one claim per credential key from a set guarded by a poison lock. Claiming inserts the
 * key and returns a CredentialClaim that points back at the set, and the claim's destructor erases
 * the key again. Moving a claim passes that duty on, so each successful claim is released once.
 */
#include "signin/pending_credential_keys.h"

#include <utility>

#include "signin/credential_codes.h"

namespace signin {

CredentialClaim::CredentialClaim(CredentialClaim&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}

CredentialClaim::~CredentialClaim() {
  if (owner_ != nullptr) owner_->release_credential_key(key_);
}

std::expected<CredentialClaim, std::string> PendingCredentialKeys::claim_credential_key(std::string_view key) {
  auto locked = keys_.lock();
  if (!locked) return std::unexpected(std::string(kCredentialStorageFailed));
  // emplace reports false when the key is already present, so a second claim of the same key is
  // refused and the set keeps its one entry.
  if (!(*locked)->emplace(key).second) return std::unexpected(std::string(kCredentialStoragePending));
  return CredentialClaim(this, std::string(key));
}

void PendingCredentialKeys::release_credential_key(const std::string& key) {
  auto locked = keys_.lock();
  if (!locked) return;
  (*locked)->erase(key);
}

bool PendingCredentialKeys::TEST_contains(const std::string& key) {
  auto locked = keys_.lock();
  return locked && (*locked)->contains(key);
}

PendingCredentialKeys& pending_credential_keys() {
  // Leaked on purpose: a detached job may still release a claim while
  // static destructors run at exit.
  static PendingCredentialKeys* keys = new PendingCredentialKeys();
  return *keys;
}

}  // namespace signin
