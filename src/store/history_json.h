// How the version history reads members of the page's JSON records.
// Internal to the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"

namespace store {

// The member `name` of `holder` when it is a JSON integer within the signed
// 64-bit range. A floating-point number (3.0 included), a larger integer, any
// other kind, an absent member or a holder that is not an object: none.
[[nodiscard]] std::optional<std::int64_t> integer_member(const base::json::value& holder, std::string_view name);

// The member `name` of `holder` when it is a string; none otherwise.
[[nodiscard]] std::optional<std::string_view> string_member(const base::json::value& holder, std::string_view name);

// JSON equality: the same kind; integers equal by value, floating-point
// numbers only to floating-point numbers; strings byte for byte; arrays
// element by element; objects with the same members and equal values,
// member order ignored.
[[nodiscard]] bool json_values_equal(const base::json::value& a, const base::json::value& b);

}  // namespace store
