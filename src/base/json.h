// JSON text reading and writing on top of Boost.JSON values.
//
// Boost.JSON objects keep members in insertion order; replacing a member keeps
// its place, erasing one moves the last member into the gap, and a key given
// twice in a text keeps its first place with its last value. Stored records
// and receipt digests depend on that order, so every module uses these
// functions rather than Boost's own serializer.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <boost/json.hpp>

namespace base::json {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Containers nested deeper than this are refused, so no input can exhaust the
// stack of the reader or of the recursive writers.
inline constexpr std::size_t kMaxDepth = 127;

// Parses exactly one JSON value, optionally surrounded by whitespace.
// Strings must be valid UTF-8; numbers with a fraction or exponent read as
// the nearest double (one beyond the range of a double is refused, one too
// small for it reads as zero); integers that fit 64 bits stay integers.
// On failure returns the reader's description followed by
// " at line L column C" (1-based line, column of the offending byte).
[[nodiscard]] std::expected<value, std::string> parse(std::string_view text);
// The same, with the value's memory taken from `storage` (for example one
// arena shared by the many values of one large answer).
[[nodiscard]] std::expected<value, std::string> parse(std::string_view text, boost::json::storage_ptr storage);

// Compact form: no whitespace between tokens, members in their order, strings
// escaping only '"', '\\' and characters below U+0020 (\b \t \n \f \r or
// \u00xx), every other character as UTF-8; integers in decimal; other numbers
// in the shortest form that reads back as the same double, whole numbers
// keeping ".0". Non-finite doubles, which no parsed text can hold, are
// written as null.
[[nodiscard]] std::string write_compact(const value& v);
void append_compact(std::string& out, const value& v);

// Indented form: two spaces per level, "key": value, one member or element a
// line, "{}" and "[]" for empty containers, no newline after the last brace.
[[nodiscard]] std::string write_indented(const value& v);

// Name of the value's kind for messages: "null", "boolean", "integer",
// "number", "string", "array", "object".
[[nodiscard]] std::string_view kind_name(const value& v);

}  // namespace base::json
