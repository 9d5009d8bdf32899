// Argument decoding shared by every command, with the framework's refusal
// texts. Each accessor takes the argument's key and either yields the
// decoded value or the full refusal text naming the key and the command.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json.h"
#include "framework/invocation.h"

namespace framework {

class App;

class Args {
 public:
  // `invocation` must outlive this object.
  explicit Args(const Invocation& invocation) : invocation_(invocation) {}

  [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) const;
  // As text(), without a copy: the view is into the invocation's arguments.
  [[nodiscard]] std::expected<std::string_view, std::string> text_view(std::string_view key) const;
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  [[nodiscard]] std::expected<std::uint64_t, std::string> u64(std::string_view key) const;
  [[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> optional_u64(std::string_view key) const;
  [[nodiscard]] std::expected<bool, std::string> boolean(std::string_view key) const;
  [[nodiscard]] std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key) const;
  [[nodiscard]] std::expected<double, std::string> number(std::string_view key) const;
  // Any JSON value; the key must be present (null is a value).
  [[nodiscard]] std::expected<base::json::value, std::string> value(std::string_view key) const;
  // Any JSON value; absent or null gives nullopt.
  [[nodiscard]] std::expected<std::optional<base::json::value>, std::string> optional_value(
      std::string_view key) const;

  // Decodes a kind of the caller's own: `from_json` returns the value or the
  // JSON reader's reason for refusing it. Absent key: the missing-key text.
  // A `from_json` that also takes base::json::RepeatedMembers is given the
  // member names repeated inside the argument (relative to it), for kinds
  // that refuse repeats; every other decoder sees the merged value only.
  template <typename T, typename F>
  [[nodiscard]] std::expected<T, std::string> decode(std::string_view key, F&& from_json) const {
    auto raw = lookup(key, /*optional=*/false);
    if (!raw) return std::unexpected(std::move(raw.error()));
    std::expected<T, std::string> decoded = run_decoder(key, **raw, from_json);
    if (!decoded) return std::unexpected(wrong_kind(key, decoded.error()));
    return decoded;
  }
  // As decode(), but absent or null gives nullopt.
  template <typename T, typename F>
  [[nodiscard]] std::expected<std::optional<T>, std::string> decode_optional(std::string_view key,
                                                                             F&& from_json) const {
    auto raw = lookup(key, /*optional=*/true);
    if (!raw) return std::unexpected(std::move(raw.error()));
    if (*raw == nullptr || (*raw)->is_null()) return std::optional<T>();
    std::expected<T, std::string> decoded = run_decoder(key, **raw, from_json);
    if (!decoded) return std::unexpected(wrong_kind(key, decoded.error()));
    return std::optional<T>(std::move(*decoded));
  }

  // The full refusal text for a value of the wrong kind.
  [[nodiscard]] std::string wrong_kind(std::string_view key, std::string_view reason) const;

  [[nodiscard]] const Invocation& invocation() const { return invocation_; }

 private:
  // The member for `key`: nullptr when absent and `optional`; the missing-key
  // or bytes-payload text otherwise.
  [[nodiscard]] std::expected<const base::json::value*, std::string> lookup(std::string_view key,
                                                                           bool optional) const;

  template <typename F>
  auto run_decoder(std::string_view key, const base::json::value& raw, F& from_json) const {
    if constexpr (std::is_invocable_v<F&, const base::json::value&, const base::json::RepeatedMembers&>) {
      const std::string pointer = base::json::member_pointer("", key);
      return from_json(raw, base::json::repeats_within(invocation_.repeated_members, pointer));
    } else {
      return from_json(raw);
    }
  }

  const Invocation& invocation_;
};

// Reasons in the JSON reader's words, for custom decoders: e.g.
// `invalid type: string "x", expected u64`.
[[nodiscard]] std::string invalid_type_reason(const base::json::value& v, std::string_view expected);
[[nodiscard]] std::string invalid_value_reason(const base::json::value& v, std::string_view expected);

// Plain-value decoders, usable on members of nested objects too.
[[nodiscard]] std::expected<std::uint64_t, std::string> u64_from_json(const base::json::value& v);
[[nodiscard]] std::expected<std::int64_t, std::string> i64_from_json(const base::json::value& v);
[[nodiscard]] std::expected<std::string, std::string> text_from_json(const base::json::value& v);
[[nodiscard]] std::expected<bool, std::string> bool_from_json(const base::json::value& v);
[[nodiscard]] std::expected<double, std::string> number_from_json(const base::json::value& v);

// Refusal texts that are not about one argument.
[[nodiscard]] std::string state_not_managed_text(std::string_view command);
[[nodiscard]] std::string not_a_window_text();
[[nodiscard]] std::string not_allowed_text(std::string_view command);
[[nodiscard]] std::string not_found_text(std::string_view command);

}  // namespace framework
