// Percent-encoding and -decoding for the URL parser and the form parser.
// Internal to base: include only from the url*.cc files.
#pragma once

#include <string>
#include <string_view>

namespace base::url_internal {

// The byte sets a URL component escapes. Each set contains the one before it
// in this list (the special-query set adds only '\'' to the query set), and
// every set contains the C0 controls and all bytes above 0x7E, so the UTF-8
// bytes of any non-ASCII character are always escaped.
enum class EncodeSet {
  kC0Control,     // opaque paths and opaque hosts
  kFragment,      // + space " < > `
  kQuery,         // C0 + space " # < >
  kSpecialQuery,  // query + '
  kPath,          // query + ? ^ ` { }
  kUserinfo,      // path + / : ; = @ [ \ ] |
};

[[nodiscard]] bool in_encode_set(unsigned char c, EncodeSet set);

// Appends `c` to `out`, as "%XX" (upper-case hex) when it is in `set`.
void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set);
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// Replaces each "%XX" with valid hex digits by its byte; every other byte,
// a '%' without two hex digits after it included, is kept. The result may
// be invalid UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view bytes);

[[nodiscard]] bool is_ascii_hex_digit(char c);

}  // namespace base::url_internal
