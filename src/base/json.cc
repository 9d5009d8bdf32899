#include "base/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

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
  options.max_depth = kMaxDepth;
  boost::json::stream_parser parser({}, options);
  boost::system::error_code ec;
  const std::size_t consumed = parser.write_some(text.data(), text.size(), ec);
  std::size_t offset = consumed;
  if (!ec) {
    // write_some stops after the first complete value; only whitespace may follow.
    offset = consumed;
    while (offset < text.size() && (text[offset] == ' ' || text[offset] == '\t' ||
                                    text[offset] == '\n' || text[offset] == '\r')) {
      ++offset;
    }
    if (offset < text.size()) {
      ec = boost::json::error::extra_data;
    } else {
      parser.finish(ec);
    }
  }
  if (ec) {
    auto [line, column] = line_and_column(text, offset);
    std::string message = ec.message();
    message.append(" at line ");
    append_integer(message, line);
    message.append(" column ");
    append_integer(message, column);
    return std::unexpected(std::move(message));
  }
  return parser.release();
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
