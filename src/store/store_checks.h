// The checks and conversions every store operation shares: accounts, store
// names, record keys and record texts.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "store/store_error.h"

namespace store {

// 1 to 128 bytes of UTF-8 without C0 or C1 control characters or DEL;
// anything else is InvalidIdentity.
[[nodiscard]] StoreResult<void> check_account(std::string_view account);

// One of the ten store names, byte for byte; else InvalidStore.
[[nodiscard]] StoreResult<void> check_store_name(std::string_view store);
[[nodiscard]] bool is_store_name(std::string_view store);

// The key text must be a JSON array of exactly two strings: the account,
// byte for byte, and an id of at most 1,024 bytes. Else InvalidRecord.
// On success gives the id.
[[nodiscard]] StoreResult<std::string> record_key_belongs_to(std::string_view account, std::string_view key);

// The compact JSON text of a record, members in their order.
[[nodiscard]] std::string record_value_to_text(const base::json::value& value);

// Exactly one JSON value, whitespace around it allowed; else InvalidRecord.
[[nodiscard]] StoreResult<base::json::value> record_text_to_value(std::string_view text);

// The compact JSON array text of `texts`.
[[nodiscard]] std::string string_list_to_json_text(std::span<const std::string_view> texts);

}  // namespace store
