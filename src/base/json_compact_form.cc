#include "base/json_compact_form.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "base/json.h"
#include "base/json_string_bytes.h"
#include "base/utf8.h"

namespace base::json {
namespace {

using detail::plain_run_length;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper-case digits are never written
}

// The longest compact number: sign, 17 digits, "0.0000" or a point, and an
// exponent of up to four characters.
constexpr std::size_t kNumberBuffer = 32;

// Writes the layout of a double whose shortest digits are `digits` (no
// leading or trailing zeros; "0" for zero) and whose value is
// 0.digits * 10^point: plain decimal from 1e-5 up to below 1e16, whole numbers
// with ".0", scientific ("1e16", "1.5e-7") outside that range. This is the
// layout of base::json's compact writer; tests hold the two together.
char* write_decimal_layout(char* out, bool negative, std::string_view digits, int point) {
  const int length = static_cast<int>(digits.size());
  if (negative) *out++ = '-';
  if (length <= point && point <= 16) {
    out = std::copy(digits.begin(), digits.end(), out);
    out = std::fill_n(out, point - length, '0');
    *out++ = '.';
    *out++ = '0';
  } else if (0 < point && point <= 16) {
    out = std::copy_n(digits.begin(), point, out);
    *out++ = '.';
    out = std::copy(digits.begin() + point, digits.end(), out);
  } else if (-5 < point && point <= 0) {
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -point, '0');
    out = std::copy(digits.begin(), digits.end(), out);
  } else {
    *out++ = digits[0];
    if (length > 1) {
      *out++ = '.';
      out = std::copy(digits.begin() + 1, digits.end(), out);
    }
    *out++ = 'e';
    out = std::to_chars(out, out + 8, point - 1).ptr;
  }
  return out;
}

// The shortest digits and point of the double nearest to `token`, the way
// the reader and the writer see it; false when the token is beyond the range
// of a double.
bool shortest_digits(std::string_view token, char (&digits)[kNumberBuffer], std::size_t& length, int& point) {
  double d = 0;
  const auto [end, err] = std::from_chars(token.data(), token.data() + token.size(), d);
  if (err != std::errc() || end != token.data() + token.size()) return false;
  char sci[kNumberBuffer];
  const char* const sci_end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') ++p;
  length = 0;
  digits[length++] = *p++;
  if (*p == '.') {
    for (++p; *p != 'e'; ++p) digits[length++] = *p;
  }
  int exponent = 0;
  const auto parsed = std::from_chars(p + 1 + (p[1] == '+'), sci_end, exponent);
  if (parsed.ec != std::errc()) return false;
  point = exponent + 1;
  return true;
}

// Decimal texts of at most this many significant digits name distinct
// doubles (DBL_DIG), so within the range of normal doubles their digits are
// the shortest ones that read back, and no conversion is needed.
constexpr std::size_t kExactDigits = 15;
constexpr int kNormalPointLimit = 300;

class CompactFormChecker {
 public:
  explicit CompactFormChecker(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool check() { return value(0) && p_ == end_; }

 private:
  // A member name of an object that is open on the current path.
  struct Key {
    const char* text;
    std::size_t length;
    std::uint64_t head;  // its first bytes, to tell most names apart at once
  };
  static constexpr std::size_t kMaxOpenKeys = 512;

  // Scalars are checked in the loop that meets them; only containers
  // recurse, through a call of their own.
  [[gnu::always_inline]] bool value(std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
      case '[': return container(depth + 1);
      case '"': return string() != nullptr;
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
    for (char c : word) {
      if (*p_++ != c) return false;
    }
    return true;
  }

  // An array or object, the cursor on its opening bracket.
  [[gnu::noinline]] bool container(std::size_t depth) {
    if (depth > kMaxDepth) return false;
    const bool is_object = *p_++ == '{';
    if (p_ < end_ && *p_ == (is_object ? '}' : ']')) {
      ++p_;
      return true;
    }
    if (!is_object) return elements(depth);
    const std::size_t first_key = open_keys_;
    const bool ok = members(depth, first_key);
    open_keys_ = first_key;
    return ok;
  }

  bool elements(std::size_t depth) {
    while (true) {
      if (!value(depth)) return false;
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  bool members(std::size_t depth, std::size_t first_key) {
    while (true) {
      if (p_ == end_ || *p_ != '"') return false;
      const char* const name = p_ + 1;
      const char* const name_end = string();
      if (name_end == nullptr || !add_key(name, static_cast<std::size_t>(name_end - 1 - name), first_key)) {
        return false;
      }
      if (p_ == end_ || *p_++ != ':') return false;
      if (!value(depth)) return false;
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  // Names are compared as written: with one escaping per character, equal
  // texts and equal names are the same thing. The reader merges a repeated
  // name, so its text is not compact.
  bool add_key(const char* name, std::size_t length, std::size_t first_key) {
    const std::uint64_t head = head_of(name, length);
    for (std::size_t i = first_key; i < open_keys_; ++i) {
      const Key& key = keys_[i];
      if (key.head != head || key.length != length) continue;
      // The head is the whole of a short name.
      if (length <= sizeof head || std::memcmp(key.text, name, length) == 0) return false;
    }
    if (open_keys_ == kMaxOpenKeys) return false;
    keys_[open_keys_++] = Key{name, length, head};
    return true;
  }

  // The first bytes of a name, zeros past its end.
  std::uint64_t head_of(const char* name, std::size_t length) const {
    std::uint64_t head = 0;
    if (end_ - name >= 8) {
      // One load: a name is followed at least by its closing mark and a
      // value, and a copy of fewer bytes would stall the load that follows.
      head = detail::load_word(name);
      if (length < 8) {
        const std::uint64_t first_bytes = std::endian::native == std::endian::little
                                              ? (std::uint64_t{1} << (8 * length)) - 1
                                              : ~(~std::uint64_t{0} >> (8 * length));
        head &= first_bytes;
      }
    } else {
      for (std::size_t i = 0; i < length && i < 8; ++i) {
        head |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
      }
    }
    return head;
  }

  // Checks the string that starts at the quotation mark under the cursor;
  // returns the position after its closing mark, or nullptr.
  [[gnu::always_inline]] const char* string() {
    const char* p = p_ + 1;
    while (true) {
      p += plain_run_length(p, end_);
      if (p == end_) return nullptr;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        p_ = p + 1;
        return p_;
      }
      if (c == '\\') {
        p = escape(p);
        if (p == nullptr) return nullptr;
      } else if (c < 0x20) {
        return nullptr;
      } else {
        std::size_t bad = 0;
        const std::size_t length =
            utf8_sequence_length(std::string_view(p, static_cast<std::size_t>(end_ - p)), 0, &bad);
        if (length == 0) return nullptr;
        p += length;
      }
    }
  }

  // The escapes the writer uses: the short ones, and \u00xx in lower case
  // for the other characters below U+0020. Anything else ("\/", "\u00e9",
  // "\u000A") reads as a character the writer puts differently.
  const char* escape(const char* p) const {
    if (end_ - p < 2) return nullptr;
    switch (p[1]) {
      case '"':
      case '\\':
      case 'b':
      case 't':
      case 'n':
      case 'f':
      case 'r': return p + 2;
      case 'u': {
        if (end_ - p < 6 || p[2] != '0' || p[3] != '0') return nullptr;
        const int high = hex_value(p[4]);
        const int low = hex_value(p[5]);
        if (high < 0 || high > 1 || low < 0) return nullptr;
        const int code = high * 16 + low;
        if (code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return nullptr;
        return p + 6;
      }
      default: return nullptr;
    }
  }

  bool number() {
    const char* const start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* const whole = p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    const std::string_view whole_digits(whole, static_cast<std::size_t>(p_ - whole));
    std::string_view fraction_digits;
    if (p_ < end_ && *p_ == '.') {
      const char* const fraction = ++p_;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      if (p_ == fraction) return false;
      fraction_digits = std::string_view(fraction, static_cast<std::size_t>(p_ - fraction));
    }
    int exponent = 0;
    bool has_exponent = false;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      has_exponent = true;
      ++p_;
      bool exponent_negative = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) exponent_negative = *p_++ == '-';
      if (p_ == end_ || !is_digit(*p_)) return false;
      for (; p_ < end_ && is_digit(*p_); ++p_) {
        // Far beyond any double either way; the layout check refuses it.
        if (exponent < 100000) exponent = exponent * 10 + (*p_ - '0');
      }
      if (exponent_negative) exponent = -exponent;
    }
    const std::string_view token(start, static_cast<std::size_t>(p_ - start));
    if (fraction_digits.empty() && !has_exponent) return integer(negative, whole_digits);
    return fractional(token, negative, whole_digits, fraction_digits, exponent, has_exponent);
  }

  // An integer reads as a 64-bit integer and is written back as it stands,
  // unless it is "-0" (read as the double -0.0) or beyond 64 bits (a double).
  static bool integer(bool negative, std::string_view digits) {
    if (negative) {
      if (digits == "0") return false;
      return digits.size() < 19 || (digits.size() == 19 && digits <= "9223372036854775808");
    }
    return digits.size() < 20 || (digits.size() == 20 && digits <= "18446744073709551615");
  }

  enum class Verdict { kCompact, kNotCompact, kUndecided };

  // Plain decimals ("12.5", "0.0075", "3.0"), the common case, decided from
  // their shape alone where that suffices: the writer's plain range and
  // layout, and no more significant digits than name distinct doubles.
  static Verdict plain_decimal(std::string_view whole, std::string_view fraction) {
    // Only "x.0" ends in a zero.
    if (fraction.size() > 1 && fraction.back() == '0') return Verdict::kNotCompact;
    if (whole != "0") {
      // From 1e16 up the writer uses the exponent.
      if (whole.size() > 16) return Verdict::kNotCompact;
      const std::size_t significant =
          fraction == "0" ? whole.find_last_not_of('0') + 1 : whole.size() + fraction.size();
      return significant <= kExactDigits ? Verdict::kCompact : Verdict::kUndecided;
    }
    if (fraction == "0") return Verdict::kCompact;
    // Below 1e-5 the writer uses the exponent.
    const std::size_t zeros = fraction.find_first_not_of('0');
    if (zeros > 4) return Verdict::kNotCompact;
    return fraction.size() - zeros <= kExactDigits ? Verdict::kCompact : Verdict::kUndecided;
  }

  // A number with a fraction or an exponent reads as a double; compact when
  // the text is the writer's layout of that double's shortest digits.
  static bool fractional(std::string_view token, bool negative, std::string_view whole, std::string_view fraction,
                         int exponent, bool has_exponent) {
    if (!has_exponent) {
      const Verdict verdict = plain_decimal(whole, fraction);
      if (verdict != Verdict::kUndecided) return verdict == Verdict::kCompact;
    }
    // The significant digits, without leading and trailing zeros.
    char digits[kNumberBuffer];
    std::size_t length = 0;
    int leading_zeros = 0;
    bool seen_nonzero = false;
    std::size_t last_nonzero = 0;
    for (std::string_view part : {whole, fraction}) {
      for (char c : part) {
        if (!seen_nonzero && c == '0') {
          ++leading_zeros;
          continue;
        }
        seen_nonzero = true;
        // More digits than any shortest form has: not compact.
        if (length == 17) return false;
        digits[length++] = c;
        if (c != '0') last_nonzero = length;
      }
    }
    char layout[kNumberBuffer];
    const char* layout_end;
    if (!seen_nonzero) {
      layout_end = write_decimal_layout(layout, negative, "0", 1);
    } else {
      length = last_nonzero;
      int point = static_cast<int>(whole.size()) - leading_zeros + exponent;
      if (length > kExactDigits || point <= -kNormalPointLimit || point > kNormalPointLimit) {
        char shortest[kNumberBuffer];
        std::size_t shortest_length = 0;
        int shortest_point = 0;
        if (!shortest_digits(token, shortest, shortest_length, shortest_point)) return false;
        const bool same_digits = std::string_view(shortest, shortest_length) == std::string_view(digits, length);
        if (!same_digits || shortest_point != point) return false;
      }
      layout_end = write_decimal_layout(layout, negative, std::string_view(digits, length), point);
    }
    return std::string_view(layout, static_cast<std::size_t>(layout_end - layout)) == token;
  }

  const char* p_;
  const char* const end_;
  std::array<Key, kMaxOpenKeys> keys_;
  std::size_t open_keys_ = 0;
};

}  // namespace

bool is_compact_form(std::string_view text) { return CompactFormChecker(text).check(); }

}  // namespace base::json
