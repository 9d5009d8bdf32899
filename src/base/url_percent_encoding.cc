/*
 * Implements the byte-set tests, percent-encoding and percent-decoding used by the URL code;
 * hex_value is the single digit decoder behind both the hex test and the decoder.
 */
#include "base/url_percent_encoding.h"

namespace base::url_internal {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_ascii_hex_digit(char c) { return hex_value(c) >= 0; }

// Bytes outside printable ASCII are in every set. The cases fall through so that userinfo adds to
// path and path adds to query, while special-query reuses the query case through recursion.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kUserinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
          c == ']' || c == '|') {
        return true;
      }
      [[fallthrough]];
    case EncodeSet::kPath:
      if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
      [[fallthrough]];
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return c == '\'' || in_encode_set(c, EncodeSet::kQuery);
  }
  // Reached only for a value outside the enumerators, which is then encoded.
  return true;
}

void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  // For example, 0x20 becomes "%20" and 0xC3 becomes "%C3".
  const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
  out.append(escaped, 3);
}

void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (const char c : bytes) append_percent_encoded(out, static_cast<unsigned char>(c), set);
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // i + 2 < size requires both digits to be present, so a '%' at the end, or one followed by a
    // single digit, is copied as is.
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 &&
        hex_value(bytes[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace base::url_internal
