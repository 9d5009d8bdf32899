#include "base/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <boost/json/basic_parser_impl.hpp>

namespace base::json {
namespace {

// Line and column of byte `offset` in `text`, both 1-based.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

constexpr std::string_view kNumberOutOfRange = "number out of range";

// Handler for boost::json::basic_parser that builds the value the way Boost's
// own parser does, except for floating-point numbers. Boost 1.81 converts
// those with a fast approximation that misses the nearest double for about a
// third of all 17-digit inputs, so a record written and read back would
// change. std::from_chars reads the number's text correctly rounded.
class ValueBuilder {
 public:
  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;

  static constexpr std::size_t max_object_size = object::max_size();
  static constexpr std::size_t max_array_size = array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  ValueBuilder() { stack_.reset(); }

  value release() { return stack_.release(); }
  // True when parsing stopped at a number beyond the range of a double.
  bool number_out_of_range() const { return number_out_of_range_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t n, error_code&) {
    stack_.push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) {
    stack_.push_array(n);
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    stack_.push_key(s);
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    stack_.push_string(s);
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    number_.clear();
    stack_.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number_.clear();
    stack_.push_uint64(u);
    return true;
  }
  bool on_double(double approximation, string_view s, error_code& ec) {
    std::string_view text(s.data(), s.size());
    if (!number_.empty()) {
      number_.append(s.data(), s.size());
      text = number_;
    }
    double d = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (err == std::errc::result_out_of_range) {
      // Too small for a double reads as zero, as everywhere else; too large
      // has no value to stand for (the writers could only write null).
      if (std::abs(approximation) >= 1.0) {
        number_out_of_range_ = true;
        ec = boost::json::error::exponent_overflow;
        return false;
      }
      d = text.front() == '-' ? -0.0 : 0.0;
    } else if (err != std::errc() || end != text.data() + text.size()) {
      ec = boost::json::error::syntax;
      return false;
    }
    number_.clear();
    stack_.push_double(d);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    stack_.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    stack_.push_null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  boost::json::value_stack stack_;
  std::string number_;  // a number's text delivered in parts
  bool number_out_of_range_ = false;
};

constexpr char kHex[] = "0123456789abcdef";

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(s.data() + run_start, s.size() - run_start);
  out.push_back('"');
}

template <typename Int>
void append_integer(std::string& out, Int n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

// Shortest round-trip digits, laid out the way the record texts have always
// been written: plain decimal while the decimal exponent is in [-5, 21),
// scientific ("1e21", "1.5e-7") outside it.
void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  char sci[32];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  std::string_view s(sci, static_cast<std::size_t>(end - sci));
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  const auto e_pos = s.find('e');
  std::string digits;
  digits.push_back(s[0]);
  if (s[1] == '.') digits.append(s.substr(2, e_pos - 2));
  int exponent = 0;
  std::from_chars(s.data() + e_pos + 1 + (s[e_pos + 1] == '+'), s.data() + s.size(), exponent);
  // The value is 0.d1d2d3... * 10^kk.
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;
  if (negative) out.push_back('-');
  if (length <= kk && kk <= 21) {
    out.append(digits);
    out.append(static_cast<std::size_t>(kk - length), '0');
    out.append(".0");
  } else if (0 < kk && kk <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    append_integer(out, kk - 1);
  }
}

void append_indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

void append_indented(std::string& out, const value& v, int level) {
  if (const auto* obj = v.if_object()) {
    if (obj->empty()) {
      out.append("{}");
      return;
    }
    out.append("{\n");
    bool first = true;
    for (const auto& member : *obj) {
      if (!first) out.append(",\n");
      first = false;
      append_indent(out, level + 1);
      append_string(out, member.key());
      out.append(": ");
      append_indented(out, member.value(), level + 1);
    }
    out.push_back('\n');
    append_indent(out, level);
    out.push_back('}');
  } else if (const auto* arr = v.if_array()) {
    if (arr->empty()) {
      out.append("[]");
      return;
    }
    out.append("[\n");
    bool first = true;
    for (const auto& element : *arr) {
      if (!first) out.append(",\n");
      first = false;
      append_indent(out, level + 1);
      append_indented(out, element, level + 1);
    }
    out.push_back('\n');
    append_indent(out, level);
    out.push_back(']');
  } else {
    append_compact(out, v);
  }
}

}  // namespace

std::expected<value, std::string> parse(std::string_view text) {
  boost::json::parse_options options;
  // Boost counts open containers down from max_depth and refuses one more
  // when none are left: exactly kMaxDepth levels are accepted.
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<ValueBuilder> parser(options);
  boost::system::error_code ec;
  // The whole text in one call with more=false: the reader skips whitespace
  // after the value and stops at the first other byte, which is extra data.
  const std::size_t offset = parser.write_some(/*more=*/false, text.data(), text.size(), ec);
  if (!ec && offset < text.size()) ec = boost::json::error::extra_data;
  if (ec) {
    auto [line, column] = line_and_column(text, offset);
    std::string message = parser.handler().number_out_of_range() ? std::string(kNumberOutOfRange) : ec.message();
    message.append(" at line ");
    append_integer(message, line);
    message.append(" column ");
    append_integer(message, column);
    return std::unexpected(std::move(message));
  }
  return parser.handler().release();
}

void append_compact(std::string& out, const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out.append("null"); break;
    case boost::json::kind::bool_: out.append(v.get_bool() ? "true" : "false"); break;
    case boost::json::kind::int64: append_integer(out, v.get_int64()); break;
    case boost::json::kind::uint64: append_integer(out, v.get_uint64()); break;
    case boost::json::kind::double_: append_double(out, v.get_double()); break;
    case boost::json::kind::string: append_string(out, v.get_string()); break;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, element);
      }
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& member : v.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, member.key());
        out.push_back(':');
        append_compact(out, member.value());
      }
      out.push_back('}');
      break;
    }
  }
}

std::string write_compact(const value& v) {
  std::string out;
  append_compact(out, v);
  return out;
}

std::string write_indented(const value& v) {
  std::string out;
  append_indented(out, v, 0);
  return out;
}

std::string_view kind_name(const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return "integer";
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "unknown";
}

}  // namespace base::json
