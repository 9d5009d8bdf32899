#include "store/history_json.h"

#include <limits>

namespace store {

std::optional<std::int64_t> integer_member(const base::json::value& holder, std::string_view name) {
  const auto* object = holder.if_object();
  const auto* member = object != nullptr ? object->if_contains(name) : nullptr;
  if (member == nullptr) return std::nullopt;
  if (member->is_int64()) return member->get_int64();
  if (member->is_uint64() && member->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(member->get_uint64());
  }
  return std::nullopt;
}

std::optional<std::string_view> string_member(const base::json::value& holder, std::string_view name) {
  const auto* object = holder.if_object();
  const auto* member = object != nullptr ? object->if_contains(name) : nullptr;
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return std::string_view(member->get_string());
}

bool json_values_equal(const base::json::value& a, const base::json::value& b) {
  // Boost.JSON's equality is exactly this rule: integral kinds compare by
  // value across int64/uint64, doubles only with doubles, objects without
  // regard to member order.
  return a == b;
}

}  // namespace store
