// A quick reader for the common shape of JSON text. Internal to base/json.
//
// It reads a whole text held in memory in one go and hands the same events
// to a handler as Boost's reader does (the handler interface of
// boost::json::basic_parser), with one difference: a number with a fraction
// or an exponent arrives as on_exact_double(value, text), its value read
// with std::from_chars. Whenever it meets anything it does not handle -- any
// fault of the text, a container nested deeper than `max_depth`, an integer
// of 19 digits or more, a number beyond the range of a double, an exponent
// near the limit of a 32-bit int (whatever the digits before it), an escaped
// surrogate that is not half of a pair, a string or container past the
// handler's limits -- it stops and returns false; the caller then reads the
// text again with Boost's reader, which decides and describes the fault. So
// it never accepts a text that Boost's reader refuses, and for a text it
// accepts its events are the ones Boost's reader would give.
#pragma once

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/json/string_view.hpp>
#include <boost/system/error_code.hpp>

namespace base::json {

template <typename Handler>
class FastReader {
 public:
  FastReader(std::string_view text, Handler& handler, std::size_t max_depth)
      : p_(text.data()), end_(text.data() + text.size()), handler_(handler), max_depth_(max_depth) {}

  // True when the text was one JSON value, whitespace around it allowed,
  // and every event was accepted by the handler.
  [[nodiscard]] bool read() {
    if (!handler_.on_document_begin(ec_)) return false;
    skip_whitespace();
    if (!read_value(0)) return false;
    skip_whitespace();
    return p_ == end_ && handler_.on_document_end(ec_);
  }

 private:
  static bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  void skip_whitespace() {
    while (p_ != end_ && is_whitespace(*p_)) ++p_;
  }

  // Consumes `c` after optional whitespace.
  bool expect(char c) {
    skip_whitespace();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool read_value(std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return read_container</*kObject=*/true>(depth + 1);
      case '[': return read_container</*kObject=*/false>(depth + 1);
      case '"': return read_string(/*key=*/false);
      case 't': return read_literal("true") && handler_.on_bool(true, ec_);
      case 'f': return read_literal("false") && handler_.on_bool(false, ec_);
      case 'n': return read_literal("null") && handler_.on_null(ec_);
      default: return read_number();
    }
  }

  bool read_literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // Reads an object (`kObject`) or an array from its opening bracket.
  template <bool kObject>
  bool read_container(std::size_t depth) {
    if (depth > max_depth_) return false;
    constexpr char kClose = kObject ? '}' : ']';
    ++p_;
    if (!(kObject ? handler_.on_object_begin(ec_) : handler_.on_array_begin(ec_))) return false;
    skip_whitespace();
    std::size_t count = 0;
    if (p_ == end_ || *p_ != kClose) {
      while (true) {
        if constexpr (kObject) {
          if (p_ == end_ || *p_ != '"' || !read_string(/*key=*/true) || !expect(':')) return false;
          skip_whitespace();
        }
        if (!read_value(depth)) return false;
        ++count;
        skip_whitespace();
        if (p_ == end_) return false;
        if (*p_ == kClose) break;
        if (*p_ != ',') return false;
        ++p_;
        skip_whitespace();
      }
    }
    ++p_;
    if (count > (kObject ? Handler::max_object_size : Handler::max_array_size)) return false;
    return kObject ? handler_.on_object_end(count, ec_) : handler_.on_array_end(count, ec_);
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool read_number() {
    const char* const start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* const digits = p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      skip_digits();
    }
    const char* const integer_end = p_;
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      skip_digits();
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      const char* const exponent = p_;
      skip_digits();
      if (!exponent_within_reach(exponent, p_, static_cast<std::size_t>(p_ - start))) return false;
    }
    // A digit right after a leading zero ("01") is no number.
    if (p_ != end_ && is_digit(*p_)) return false;
    const boost::json::string_view text(start, static_cast<std::size_t>(p_ - start));
    if (integer) {
      // Up to 18 digits always fit a signed 64-bit integer; longer ones may
      // not, and Boost's reader then gives them other kinds.
      if (integer_end - digits > 18) return false;
      std::int64_t magnitude = 0;
      for (const char* d = digits; d != integer_end; ++d) magnitude = magnitude * 10 + (*d - '0');
      return handler_.on_int64(negative ? -magnitude : magnitude, text, ec_);
    }
    double value = 0;
    const auto [parsed_end, error] = std::from_chars(start, p_, value);
    if (error != std::errc() || parsed_end != p_) return false;
    return handler_.on_exact_double(value, text, ec_);
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Boost's reader keeps the exponent, plus the digits it shifted the
  // mantissa by, in an int, and refuses a number beyond it ("exponent
  // overflow") even when its value is plainly zero. The shift is at most
  // the number's length, so an exponent short of INT_MAX by that length is
  // always read; others are left to Boost's reader.
  static bool exponent_within_reach(const char* digits, const char* end, std::size_t number_length) {
    while (digits != end && *digits == '0') ++digits;
    if (end - digits > 10) return false;
    std::uint64_t exponent = 0;
    for (; digits != end; ++digits) exponent = exponent * 10 + static_cast<std::uint64_t>(*digits - '0');
    return exponent + number_length <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  }

  void skip_digits() {
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }

  // Reads a string from its opening quote. Text without escapes reaches the
  // handler as a view of the input; escaped text is decoded into scratch_.
  bool read_string(bool key) {
    ++p_;
    const char* run = p_;  // start of the bytes not yet copied to scratch_
    bool escaped = false;
    while (true) {
      const char* stop = find_special(p_);
      p_ = stop;
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c >= 0x80) {
        // Text past ASCII tends to come in runs; check them through.
        do {
          if (!skip_utf8_sequence()) return false;
        } while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x80);
        continue;
      }
      if (c != '\\') return false;  // a control character
      if (!escaped) {
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(run, p_);
      if (!read_escape()) return false;
      run = p_;
    }
    boost::json::string_view text;
    if (escaped) {
      scratch_.append(run, p_);
      text = boost::json::string_view(scratch_.data(), scratch_.size());
    } else {
      text = boost::json::string_view(run, static_cast<std::size_t>(p_ - run));
    }
    ++p_;  // closing quote
    if (text.size() > (key ? Handler::max_key_size : Handler::max_string_size)) return false;
    return key ? handler_.on_key(text, text.size(), ec_) : handler_.on_string(text, text.size(), ec_);
  }

  // The first byte at or after `p` that is '"', '\\', below 0x20 or not
  // ASCII; end_ when there is none.
  const char* find_special(const char* p) const {
#if defined(__SSE2__)
    for (; end_ - p >= 16; p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i below_space =
          _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
      const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
      const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
      // The sign bit of each byte marks the ones past ASCII.
      const unsigned mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(below_space, bytes), _mm_or_si128(quote, backslash))));
      if (mask != 0) return p + std::countr_zero(mask);
    }
#endif
    for (; p != end_; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    }
    return p;
  }

  // One well-formed UTF-8 sequence of two to four bytes (no overlong form,
  // no surrogate, nothing above U+10FFFF), as Boost's reader checks it.
  bool skip_utf8_sequence() {
    const auto byte = [this](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    const auto continuation = [&](std::ptrdiff_t i) { return (byte(i) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    const std::ptrdiff_t left = end_ - p_;
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (left < 2 || !continuation(1)) return false;
      p_ += 2;
      return true;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
      if (left < 3 || !continuation(1) || !continuation(2)) return false;
      if (lead == 0xE0 && byte(1) < 0xA0) return false;  // overlong
      if (lead == 0xED && byte(1) > 0x9F) return false;  // surrogate
      p_ += 3;
      return true;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
      if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3)) return false;
      if (lead == 0xF0 && byte(1) < 0x90) return false;  // overlong
      if (lead == 0xF4 && byte(1) > 0x8F) return false;  // above U+10FFFF
      p_ += 4;
      return true;
    }
    return false;
  }

  // Decodes the escape at p_ (a backslash) into scratch_.
  bool read_escape() {
    if (end_ - p_ < 2) return false;
    const char c = p_[1];
    p_ += 2;
    switch (c) {
      case '"': scratch_.push_back('"'); return true;
      case '\\': scratch_.push_back('\\'); return true;
      case '/': scratch_.push_back('/'); return true;
      case 'b': scratch_.push_back('\b'); return true;
      case 'f': scratch_.push_back('\f'); return true;
      case 'n': scratch_.push_back('\n'); return true;
      case 'r': scratch_.push_back('\r'); return true;
      case 't': scratch_.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t unit = 0;
    if (!read_hex4(unit)) return false;
    std::uint32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Only a high surrogate escaped right before a low one is a character.
      std::uint32_t low = 0;
      if (unit > 0xDBFF || end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(code_point);
    return true;
  }

  bool read_hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = p_[i];
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      out = out * 16 + digit;
    }
    p_ += 4;
    return true;
  }

  void append_utf8(std::uint32_t cp) {
    if (cp < 0x80) {
      scratch_.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      scratch_.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      scratch_.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      scratch_.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  const char* p_;
  const char* const end_;
  Handler& handler_;
  const std::size_t max_depth_;
  boost::system::error_code ec_;
  std::string scratch_;  // an escaped string, decoded
};

}  // namespace base::json
