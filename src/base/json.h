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
#include <vector>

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
// The tree is built in an arena of its own, a few large blocks given back
// together when the last value using it is gone; edits and copies made in
// its storage later take memory from the heap and free it as usual.
[[nodiscard]] std::expected<value, std::string> parse(std::string_view text);
// The same, with the value's memory taken from `storage` (for example one
// arena shared by the many values of one large answer).
[[nodiscard]] std::expected<value, std::string> parse(std::string_view text, boost::json::storage_ptr storage);

// A member name that a text gave more than once within one object. The
// value keeps such a member once (first place, last value), so this is the
// only trace of the repeat. `object` is the JSON Pointer (RFC 6901) of that
// object from the parsed root: "" for the root, "/changes/0" for the first
// element of the root's "changes".
struct RepeatedMember {
  std::string object;
  std::string name;
  friend bool operator==(const RepeatedMember&, const RepeatedMember&) = default;
};
using RepeatedMembers = std::vector<RepeatedMember>;

// parse(), also noting in `repeats` every member name given more than once
// in one object (each name once per object; `repeats` is cleared first).
[[nodiscard]] std::expected<value, std::string> parse(std::string_view text, RepeatedMembers& repeats);

// The pointer of member `name` / element `index` of the part at `pointer`.
[[nodiscard]] std::string member_pointer(std::string_view pointer, std::string_view name);
[[nodiscard]] std::string element_pointer(std::string_view pointer, std::size_t index);
// The repeats inside the part at `pointer`, made relative to that part.
[[nodiscard]] RepeatedMembers repeats_within(const RepeatedMembers& repeats, std::string_view pointer);
// Whether the object at `pointer` gave `name` more than once.
[[nodiscard]] bool is_repeated(const RepeatedMembers& repeats, std::string_view pointer, std::string_view name);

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
