/*
 * Turns JSON argument values into typed values and builds refusal texts worded like a JSON
 * reader's errors. The free *_from_json decoders check a value's kind and range. Each Args
 * accessor finds its key through lookup, runs a decoder through the header's decode or
 * decode_optional templates, and wraps any reason with wrong_kind so the text names the key and
 * the command.
 */
#include "framework/args.h"

#include <cmath>

namespace framework {
namespace {

// Scalars show their value, for example integer `5` or string "x" (compact JSON keeps the quotes);
// arrays and objects are named by kind only.
std::string describe(const base::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return std::string("boolean `") + (v.get_bool() ? "true" : "false") + "`";
    case boost::json::kind::int64:
      return "integer `" + std::to_string(v.get_int64()) + "`";
    case boost::json::kind::uint64: return "integer `" + std::to_string(v.get_uint64()) + "`";
    case boost::json::kind::double_: return "floating point `" + base::json::write_compact(v) + "`";
    case boost::json::kind::string: return "string " + base::json::write_compact(v);
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
  }
  // Reached only for a kind outside the eight cases above.
  return "value";
}

}  // namespace

std::string invalid_type_reason(const base::json::value& v, std::string_view expected) {
  std::string out = "invalid type: " + describe(v) + ", expected ";
  out.append(expected);
  return out;
}

std::string invalid_value_reason(const base::json::value& v, std::string_view expected) {
  std::string out = "invalid value: " + describe(v) + ", expected ";
  out.append(expected);
  return out;
}

// A non-negative int64 is accepted as well, so 5 passes whichever way the reader stored it. A
// negative integer is an invalid value rather than a wrong type, while a double such as 1.0 is
// refused as the wrong type.
std::expected<std::uint64_t, std::string> u64_from_json(const base::json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64()) {
    if (v.get_int64() < 0) return std::unexpected(invalid_value_reason(v, "u64"));
    return static_cast<std::uint64_t>(v.get_int64());
  }
  return std::unexpected(invalid_type_reason(v, "u64"));
}

// A uint64 above INT64_MAX, such as 9223372036854775808, is an invalid value for i64.
std::expected<std::int64_t, std::string> i64_from_json(const base::json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    if (v.get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(invalid_value_reason(v, "i64"));
    return static_cast<std::int64_t>(v.get_uint64());
  }
  return std::unexpected(invalid_type_reason(v, "i64"));
}

std::expected<std::string, std::string> text_from_json(const base::json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  return std::unexpected(invalid_type_reason(v, "a string"));
}

std::expected<bool, std::string> bool_from_json(const base::json::value& v) {
  if (v.is_bool()) return v.get_bool();
  return std::unexpected(invalid_type_reason(v, "a boolean"));
}

// Both integer kinds widen to double; uint64 values above 2^53 may lose precision.
std::expected<double, std::string> number_from_json(const base::json::value& v) {
  if (v.is_double()) return v.get_double();
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return std::unexpected(invalid_type_reason(v, "f64"));
}

// Yields, for example, "invalid args `path` for command `read`: invalid type: null, expected a
// string".
std::string Args::wrong_kind(std::string_view key, std::string_view reason) const {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(invocation_.command).append("`: ").append(reason);
  return out;
}

std::expected<const base::json::value*, std::string> Args::lookup(std::string_view key, bool optional) const {
  // A bytes payload refuses every key, optional ones included.
  const auto* json = std::get_if<base::json::value>(&invocation_.payload);
  if (json == nullptr) {
    std::string reason = "command " + invocation_.command + " expected a value for key ";
    reason.append(key).append(" but the IPC call used a bytes payload");
    return std::unexpected(wrong_kind(key, reason));
  }
  const base::json::value* member = nullptr;
  // A JSON payload that is not an object is treated as having no members: required keys get the
  // missing-key text and optional ones get nullptr.
  if (const auto* object = json->if_object()) member = object->if_contains(key);
  if (member == nullptr && !optional) {
    std::string reason = "command " + invocation_.command + " missing required key ";
    reason.append(key);
    return std::unexpected(wrong_kind(key, reason));
  }
  return member;
}

std::expected<std::string, std::string> Args::text(std::string_view key) const {
  return decode<std::string>(key, text_from_json);
}
std::expected<std::string_view, std::string> Args::text_view(std::string_view key) const {
  // The view points into the invocation's payload string and is valid only while that invocation
  // lives unchanged.
  return decode<std::string_view>(key, [](const base::json::value& v) -> std::expected<std::string_view, std::string> {
    if (v.is_string()) return std::string_view(v.get_string());
    return std::unexpected(invalid_type_reason(v, "a string"));
  });
}
std::expected<std::optional<std::string>, std::string> Args::optional_text(std::string_view key) const {
  return decode_optional<std::string>(key, text_from_json);
}
std::expected<std::uint64_t, std::string> Args::u64(std::string_view key) const {
  return decode<std::uint64_t>(key, u64_from_json);
}
std::expected<std::optional<std::uint64_t>, std::string> Args::optional_u64(std::string_view key) const {
  return decode_optional<std::uint64_t>(key, u64_from_json);
}
std::expected<bool, std::string> Args::boolean(std::string_view key) const {
  return decode<bool>(key, bool_from_json);
}
std::expected<std::optional<bool>, std::string> Args::optional_boolean(std::string_view key) const {
  return decode_optional<bool>(key, bool_from_json);
}
std::expected<double, std::string> Args::number(std::string_view key) const {
  return decode<double>(key, number_from_json);
}
std::expected<base::json::value, std::string> Args::value(std::string_view key) const {
  // Accepts every kind, including null, as long as the key is present.
  return decode<base::json::value>(key, [](const base::json::value& v) {
    return std::expected<base::json::value, std::string>(v);
  });
}
std::expected<std::optional<base::json::value>, std::string> Args::optional_value(std::string_view key) const {
  // decode_optional has already turned an absent or null member into nullopt, so this only copies
  // a non-null value.
  return decode_optional<base::json::value>(key, [](const base::json::value& v) {
    return std::expected<base::json::value, std::string>(v);
  });
}

std::string state_not_managed_text(std::string_view command) {
  std::string out = "state not managed for field `state` on command `";
  out.append(command).append("`. You must call `.manage()` before using this command");
  return out;
}

std::string not_a_window_text() { return "current webview is not a WebviewWindow"; }

std::string not_allowed_text(std::string_view command) {
  std::string out = "Command ";
  out.append(command).append(" not allowed by ACL");
  return out;
}

std::string not_found_text(std::string_view command) {
  std::string out = "Command ";
  out.append(command).append(" not found");
  return out;
}

}  // namespace framework
