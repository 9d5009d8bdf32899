/*
 * Decides which storage keys the credential vault accepts and names their files. Every allowed key
 * begins with a versioned prefix followed by the backend project reference. File names come from
 * the key's SHA-256, and temporary names add a fresh UUID to the same hash.
 */
#include "signin/credential_key.h"

#include <algorithm>
#include <array>

#include "base/sha256.h"
#include "base/uuid.h"
#include "signin/backend_project.h"

namespace signin {
namespace {

constexpr std::string_view kSessionPrefix = "zor-auth-session-v1:";
constexpr std::string_view kPartitionPrefix = "zor-auth-partition-v1:";
constexpr std::string_view kFlowInfix = "-flow-";
constexpr std::string_view kCodeVerifierSuffix = "-code-verifier";
constexpr std::array<std::string_view, 4> kFixedSuffixes = {"", "-code-verifier", "-flows-code-verifier", "-user"};
constexpr std::string_view kCredentialFileSuffix = ".bin";
constexpr std::size_t kMinFlowId = 8;
constexpr std::size_t kMaxFlowId = 64;

bool is_flow_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// `text` starts with `first` immediately followed by `second`.
bool starts_with_both(std::string_view text, std::string_view first, std::string_view second) {
  return text.starts_with(first) && text.substr(first.size()).starts_with(second);
}

}  // namespace

bool is_allowed_credential_key(std::string_view key) {
  const std::string_view project_ref = backend_project_ref();
  // The partition key allows nothing after the reference, so any longer key with that prefix is
  // refused outright.
  if (starts_with_both(key, kPartitionPrefix, project_ref)) {
    return key.size() == kPartitionPrefix.size() + project_ref.size();
  }
  if (!starts_with_both(key, kSessionPrefix, project_ref)) return false;
  const std::string_view rest = key.substr(kSessionPrefix.size() + project_ref.size());
  for (std::string_view suffix : kFixedSuffixes) {
    if (rest == suffix) return true;
  }
  // Example: "-flow-code-verifier" (19 bytes) starts and ends correctly, but its two parts overlap
  // on one dash. The length check below needs at least 20 bytes, so it refuses this key before the
  // flow id is cut out.
  if (!rest.starts_with(kFlowInfix) || !rest.ends_with(kCodeVerifierSuffix)) return false;
  if (rest.size() < kFlowInfix.size() + kCodeVerifierSuffix.size()) return false;
  const std::string_view flow_id =
      rest.substr(kFlowInfix.size(), rest.size() - kFlowInfix.size() - kCodeVerifierSuffix.size());
  // "-flow-abcd1234-code-verifier" yields the 8-byte id "abcd1234", the shortest length accepted.
  if (flow_id.size() < kMinFlowId || flow_id.size() > kMaxFlowId) return false;
  for (char c : flow_id) {
    if (!is_flow_id_byte(c)) return false;
  }
  return true;
}

std::vector<std::string> fixed_credential_keys() {
  const std::string session = std::string(kSessionPrefix) + std::string(backend_project_ref());
  std::vector<std::string> keys;
  // Four session keys in suffix order, then the partition key: five names in all.
  for (std::string_view suffix : kFixedSuffixes) keys.push_back(session + std::string(suffix));
  keys.push_back(std::string(kPartitionPrefix) + std::string(backend_project_ref()));
  return keys;
}

std::string credential_file_name(std::string_view key) {
  return base::sha256_hex(key) + std::string(kCredentialFileSuffix);
}

bool is_credential_file_name(std::string_view name) {
  constexpr std::size_t kHexDigits = 64;
  // 64 hex digits plus ".bin" make 68 bytes; uppercase hex digits are refused.
  if (name.size() != kHexDigits + kCredentialFileSuffix.size() || !name.ends_with(kCredentialFileSuffix)) return false;
  return std::all_of(name.begin(), name.begin() + kHexDigits,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string credential_temp_file_name(std::string_view key) {
  return base::sha256_hex(key) + "." + base::uuid_v4() + ".tmp";
}

}  // namespace signin
