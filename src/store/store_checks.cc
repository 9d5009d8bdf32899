/*
 * Holds the checks every store operation shares: account text, store names and record keys, plus
 * conversions between records and compact JSON text. Each check answers a StoreError variant
 * rather than a reason text.
 */
#include "store/store_checks.h"

#include <array>
#include <cstdint>

#include "base/utf8.h"

namespace store {
namespace {

constexpr std::size_t kMaxAccountBytes = 128;
constexpr std::size_t kMaxRecordIdBytes = 1024;

constexpr std::array<std::string_view, 10> kStoreNames = {
    "cache", "outbox", "assets", "backups", "versions", "receipts", "conflicts", "migration", "workspaces", "ai",
};

}  // namespace

StoreResult<void> check_account(std::string_view account) {
  // The length and UTF-8 checks come first, so the byte scan below only ever sees well-formed
  // sequences.
  if (account.empty() || account.size() > kMaxAccountBytes || !base::is_valid_utf8(account)) {
    return std::unexpected(StoreError::InvalidIdentity);
  }
  for (std::size_t i = 0; i < account.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(account[i]);
    // This catches C0 controls and DEL; bytes of multi-byte sequences are all at least 0x80 and
    // pass here.
    if (byte < 0x20 || byte == 0x7F) return std::unexpected(StoreError::InvalidIdentity);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < account.size()) {
      const auto next = static_cast<std::uint8_t>(account[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return std::unexpected(StoreError::InvalidIdentity);
    }
  }
  return {};
}

bool is_store_name(std::string_view store) {
  // A linear, case-sensitive comparison against the ten names; for example, "Cache" is refused.
  for (std::string_view name : kStoreNames) {
    if (name == store) return true;
  }
  return false;
}

StoreResult<void> check_store_name(std::string_view store) {
  if (!is_store_name(store)) return std::unexpected(StoreError::InvalidStore);
  return {};
}

StoreResult<std::string> record_key_belongs_to(std::string_view account, std::string_view key) {
  // The key is itself JSON text; for example, ["acc","r1"] checked against account "acc" gives
  // "r1".
  auto parsed = base::json::parse(key);
  if (!parsed) return std::unexpected(StoreError::InvalidRecord);
  const auto* parts = parsed->if_array();
  if (parts == nullptr || parts->size() != 2) return std::unexpected(StoreError::InvalidRecord);
  const auto* owner = (*parts)[0].if_string();
  const auto* id = (*parts)[1].if_string();
  if (owner == nullptr || id == nullptr) return std::unexpected(StoreError::InvalidRecord);
  // Only the id's upper size is checked, so an empty id is accepted, while an id of 1,025 bytes is
  // refused.
  if (std::string_view(*owner) != account || id->size() > kMaxRecordIdBytes) {
    return std::unexpected(StoreError::InvalidRecord);
  }
  return std::string(*id);
}

std::string record_value_to_text(const base::json::value& value) { return base::json::write_compact(value); }

StoreResult<base::json::value> record_text_to_value(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return std::unexpected(StoreError::InvalidRecord);
  return std::move(*parsed);
}

std::string string_list_to_json_text(std::span<const std::string_view> texts) {
  base::json::array list;
  list.reserve(texts.size());
  // Each view becomes a JSON string element; any escaping is left to the writer.
  for (std::string_view text : texts) list.emplace_back(text);
  return base::json::write_compact(list);
}

}  // namespace store
