/*
 * Turns the raw host text of a URL into its serialized form. parse_host dispatches on the input:
 * bracketed text goes through the IPv6 parser and serializer, opaque hosts are checked for
 * forbidden bytes and percent-encoded, and anything else is percent-decoded, repaired as UTF-8 and
 * mapped to ASCII through ICU. A result whose last label is numeric is then reparsed as IPv4.
 * Every helper returns nullopt on invalid input, and parse_host passes that up unchanged. The only
 * shared state is the IDNA processor, opened on first use.
 */
#include "base/url_host.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/url_percent_encoding.h"
#include "base/utf8.h"

namespace base::url_internal {
namespace {

// Bytes that no host may contain; opaque hosts are checked against this set alone.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains, after IDNA, also refuse every C0 control, '%' and DEL.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// ---- IPv6 ----

using Ipv6Address = std::array<std::uint16_t, 8>;

// Parses the text between the brackets into eight 16-bit pieces. compress records the piece index
// where "::" appeared, and the pieces parsed after it are moved to the end when parsing closes.
// For "1::2", address[0] is 1; the second ':' moves piece_index to 2 and sets compress to 2; the 2
// lands in address[2]; then one swap moves it to address[7], giving 1:0:0:0:0:0:0:2.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  int piece_index = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  const auto is_digit = [](int c) { return c >= '0' && c <= '9'; };

  // A leading ':' must begin "::"; a single one fails.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read per piece; a fifth leaves at(p) on a hex digit, which fails
    // below as neither '.', ':' nor the end.
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<char>(at(p)))) {
      const char c = static_cast<char>(at(p));
      value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // Rewinds over the digits just read so they are reparsed as the first decimal part; a
      // piece_index above 6 leaves no room for the two pieces.
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          // Each part after the first must follow a '.', and a fifth part fails.
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        // An empty part, as in "1..2.3", fails.
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const auto number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The inner loop has consumed the rest of the input, so parsing ends here.
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A ':' that ends the input after a piece fails.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Without "::", exactly eight pieces are required; with it, the pieces after it are swapped to
  // the end, last one first.
  if (compress) {
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// Pieces are written in lower-case hex without leading zeros, so 1,0,0,0,0,0,0,2 serializes as
// "[1::2]".
std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // At index 0 both colons are written here; elsewhere the previous piece has already written
      // one.
      out.append(i == 0 ? "::" : ":");
      i += best_length - 1;
      continue;
    }
    char buf[8];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, address[i], 16);
    out.append(buf, end);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- IPv4 ----

// Numbers this large are already invalid in any position, so parsing stops
// growing the value there instead of overflowing.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// Reads one IPv4 part: a "0x" or "0X" prefix means hex, and a leading 0 followed by more digits
// means octal. "0x" alone reads as 0, and "08" fails because 8 is not an octal digit.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = std::min(value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit), kIpv4NumberCap);
  }
  return value;
}

// Splits on '.', dropping one empty last part ("1.2.3.4." is an address).
std::vector<std::string_view> ipv4_parts(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    parts.push_back(input.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// A domain whose last label is a number must be an IPv4 address (or is
// refused), so "1.2.3.09" cannot pass as a name.
bool ends_in_a_number(std::string_view input) {
  const std::vector<std::string_view> parts = ipv4_parts(input);
  // ipv4_parts always returns at least one part, so back() always has an element.
  const std::string_view last = parts.back();
  if (last.empty()) return false;  // the input was "" or "."
  // An all-decimal label counts even when it is too large to parse; any other label counts only if
  // it parses as hex or octal, such as "0x1f".
  if (last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  const std::vector<std::string_view> parts = ipv4_parts(input);
  if (parts.size() > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  const std::size_t last = parts.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers[last] >= (std::uint64_t{1} << (8 * (5 - parts.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers[last];
  for (std::size_t i = 0; i < last; ++i) ipv4 += numbers[i] << (8 * (3 - i));

  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char buf[4];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, (ipv4 >> shift) & 0xFF);
    out.append(buf, end);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---- Domains ----

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The UTS #46 processor URLs need: non-transitional, with the Bidi and
// joiner checks, without the STD3 character rules. It is immutable once
// opened, so one instance serves every thread.
const UIDNA* url_idna() {
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
            UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    // A failed open stores nullptr, and domain_to_ascii then refuses every domain.
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? opened : nullptr);
  }();
  return idna.get();
}

// ICU always checks hyphen placement and DNS lengths; URLs want neither
// (CheckHyphens and VerifyDnsLength off), so those errors are ignored.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const UIDNA* idna = url_idna();
  // The size limit keeps every length passed to ICU, the first buffer's included, within int32_t.
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the length it needs, so the buffer is resized and the call is tried
    // once more; a second overflow reaches the failure check.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // Any IDNA error other than the ignored ones refuses the domain.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    break;
  }
  if (out.empty()) return std::nullopt;
  // ICU's output is checked again against the forbidden domain bytes.
  for (const char c : out) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::string out;
  out.reserve(input.size());
  // Only controls and non-ASCII bytes are escaped; '%' passes through unchanged.
  append_percent_encoded(out, input, EncodeSet::kC0Control);
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  // Brackets are checked before is_opaque, so IPv6 applies to opaque and special hosts alike.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  // Percent-decoding may produce invalid UTF-8; it reads as U+FFFD, which
  // IDNA then refuses.
  const std::string domain = utf8_lossy(percent_decode(input));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  // A numeric last label makes the host an IPv4 address or a failure, never a domain.
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

}  // namespace base::url_internal
