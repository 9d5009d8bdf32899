#include "base/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/json/basic_parser_impl.hpp>

#include "base/json_arena.h"
#include "base/json_fast_reader.h"
#include "base/json_string_bytes.h"

namespace base::json {
namespace {

using detail::load_word;
using detail::write_escape;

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

// Follows the reader through the text to note member names given more than
// once in one object. Every open container is a frame; an object's frame
// collects its member names and checks them when the object closes.
class RepeatTracker {
 public:
  explicit RepeatTracker(RepeatedMembers& out) : out_(out) {}

  void begin(bool object) { frames_.push_back(Frame{object, 0, {}}); }
  void key_part(std::string_view part) { key_.append(part); }
  void key(std::string_view last_part) {
    key_.append(last_part);
    frames_.back().names.push_back(std::move(key_));
    key_.clear();
  }
  void value_done() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
  }
  void end() {
    if (frames_.back().object) note_repeats();
    frames_.pop_back();
    value_done();
  }

 private:
  struct Frame {
    bool object;
    std::size_t index;               // an array's elements so far
    std::vector<std::string> names;  // an object's member names so far
  };

  void note_repeats() {
    const std::vector<std::string>& names = frames_.back().names;
    if (names.size() < 2) return;
    std::vector<std::string_view> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    std::string pointer;
    bool pointer_made = false;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      if (sorted[i] != sorted[i - 1] || (i >= 2 && sorted[i] == sorted[i - 2])) continue;
      if (!pointer_made) {
        pointer = current_object_pointer();
        pointer_made = true;
      }
      out_.push_back(RepeatedMember{pointer, std::string(sorted[i])});
    }
  }

  // The pointer of the innermost open object: each enclosing frame adds the
  // name of the member being read, or the position of the element.
  std::string current_object_pointer() const {
    std::string pointer;
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      const Frame& frame = frames_[i];
      pointer = frame.object ? member_pointer(pointer, frame.names.back()) : element_pointer(pointer, frame.index);
    }
    return pointer;
  }

  RepeatedMembers& out_;
  std::vector<Frame> frames_;
  std::string key_;  // a member name delivered in parts
};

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

  // `tracker` may be null; when given, it must outlive the builder.
  ValueBuilder(boost::json::storage_ptr storage, RepeatTracker* tracker) : tracker_(tracker) {
    stack_.reset(std::move(storage));
  }

  value release() { return stack_.release(); }
  // True when parsing stopped at a number beyond the range of a double.
  bool number_out_of_range() const { return number_out_of_range_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    if (tracker_) tracker_->begin(/*object=*/true);
    return true;
  }
  bool on_object_end(std::size_t n, error_code&) {
    stack_.push_object(n);
    if (tracker_) tracker_->end();
    return true;
  }
  bool on_array_begin(error_code&) {
    if (tracker_) tracker_->begin(/*object=*/false);
    return true;
  }
  bool on_array_end(std::size_t n, error_code&) {
    stack_.push_array(n);
    if (tracker_) tracker_->end();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    stack_.push_chars(s);
    if (tracker_) tracker_->key_part(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    stack_.push_key(s);
    if (tracker_) tracker_->key(s);
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    stack_.push_string(s);
    if (tracker_) tracker_->value_done();
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view s, error_code&) {
    // "-0" is the double -0.0, as the stored texts were always read.
    const bool negative_zero = i == 0 && (number_.empty() ? (s.size() > 0 && s[0] == '-') : number_[0] == '-');
    number_.clear();
    if (negative_zero) {
      stack_.push_double(-0.0);
    } else {
      stack_.push_int64(i);
    }
    if (tracker_) tracker_->value_done();
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number_.clear();
    stack_.push_uint64(u);
    if (tracker_) tracker_->value_done();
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
    if (tracker_) tracker_->value_done();
    return true;
  }
  // From the quick reader: the number's value, already read exactly.
  bool on_exact_double(double d, string_view, error_code&) {
    stack_.push_double(d);
    if (tracker_) tracker_->value_done();
    return true;
  }
  bool on_bool(bool b, error_code&) {
    stack_.push_bool(b);
    if (tracker_) tracker_->value_done();
    return true;
  }
  bool on_null(error_code&) {
    stack_.push_null();
    if (tracker_) tracker_->value_done();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  boost::json::value_stack stack_;
  RepeatTracker* tracker_;
  std::string number_;  // a number's text delivered in parts
  bool number_out_of_range_ = false;
};

// The compact writer works in two passes over the value: it first adds up
// the length of the text (exactly, except that a double counts as its
// longest form), then writes into one allocation of that size. Growing a
// string of many megabytes by doubling costs more than both passes.

// Length of each byte inside a written string: 1 for a byte copied as it is,
// 2 for '"', '\\' and the short escapes, 6 for a \u00xx escape.
constexpr std::array<std::uint8_t, 256> make_escaped_length() {
  std::array<std::uint8_t, 256> table{};
  for (auto& length : table) length = 1;
  for (int c = 0; c < 0x20; ++c) table[c] = 6;
  for (unsigned char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) table[c] = 2;
  return table;
}

constexpr auto kEscapedLength = make_escaped_length();

// True when any of the eight bytes of `w` is below 0x20, '"' or '\\'. The
// "has a byte less than n" / "has a zero byte" tests may flag a byte next to
// a real match, but never flag a word without one, which is all this needs.
inline bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  return ((((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) &
          kHighs) != 0;
}

// The bytes of a string are looked at a block at a time: bit i of
// escape_mask(p) is set when byte i of the block at `p` is written escaped.
#if defined(__SSE2__)
constexpr std::ptrdiff_t kBlockSize = 16;

inline unsigned escape_mask(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i below_space = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(below_space, _mm_or_si128(quote, backslash))));
}
#else
constexpr std::ptrdiff_t kBlockSize = 8;

inline unsigned escape_mask(const char* p) {
  if (!word_needs_escape(load_word(p))) return 0;
  unsigned mask = 0;
  for (int k = 0; k < 8; ++k) {
    if (kEscapedLength[static_cast<unsigned char>(p[k])] != 1) mask |= 1u << k;
  }
  return mask;
}
#endif

// Exact length of `s` written as a JSON string, quotation marks included.
std::size_t string_length(std::string_view s) {
  std::size_t length = s.size() + 2;
  const char* p = s.data();
  const char* const end = p + s.size();
  for (; end - p >= kBlockSize; p += kBlockSize) {
    for (unsigned mask = escape_mask(p); mask != 0; mask &= mask - 1) {
      length += kEscapedLength[static_cast<unsigned char>(p[std::countr_zero(mask)])] - 1u;
    }
  }
  if (end - p >= 8 && !word_needs_escape(load_word(p))) p += 8;
  for (; p < end; ++p) length += kEscapedLength[static_cast<unsigned char>(*p)] - 1u;
  return length;
}

inline char* write_string_byte(char* out, unsigned char c) {
  if (kEscapedLength[c] != 1) return write_escape(out, c);
  *out++ = static_cast<char>(c);
  return out;
}

// `out` has room for exactly the string_length() of `s`.
char* write_string(char* out, std::string_view s) {
  *out++ = '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  while (end - p >= kBlockSize) {
    // Each byte left gives at least one byte of output, and the closing quote
    // follows, so a whole block may be stored before its escapes are known.
    std::memcpy(out, p, kBlockSize);
    const unsigned mask = escape_mask(p);
    if (mask == 0) {
      out += kBlockSize;
      p += kBlockSize;
      continue;
    }
    const int plain = std::countr_zero(mask);
    out = write_escape(out + plain, static_cast<unsigned char>(p[plain]));
    p += plain + 1;
  }
  if (end - p >= 8) {
    const std::uint64_t w = load_word(p);
    if (!word_needs_escape(w)) {
      std::memcpy(out, &w, sizeof w);
      out += 8;
      p += 8;
    }
  }
  for (; p < end; ++p) out = write_string_byte(out, static_cast<unsigned char>(*p));
  *out++ = '"';
  return out;
}

template <typename Int>
std::size_t integer_length(Int n) {
  char buf[24];
  return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf);
}

template <typename Int>
char* write_integer(char* out, Int n) {
  return std::to_chars(out, out + 20, n).ptr;
}

template <typename Int>
void append_integer(std::string& out, Int n) {
  char buf[24];
  out.append(buf, write_integer(buf, n));
}

// "-1.2345678901234567e-308" and "-0.000012345678901234567" are the
// longest forms.
constexpr std::size_t kMaxDoubleLength = 24;

// Shortest round-trip digits, laid out the way the record texts have always
// been written (and receipt digests computed): plain decimal while the value
// is below 1e16 and at least 1e-5, scientific ("1e16", "1.5e-7") outside it.
char* write_double(char* out, double d) {
  if (!std::isfinite(d)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  // Scientific form gives the shortest digits as "d[.ddd]e+xx".
  char sci[32];
  const char* const sci_end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[20];
  int length = 0;
  digits[length++] = *p++;
  if (*p == '.') {
    for (++p; *p != 'e'; ++p) digits[length++] = *p;
  }
  ++p;  // 'e'
  const bool negative_exponent = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int exponent = 0;
  for (; p < sci_end; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;

  // The value is 0.d1d2d3... * 10^kk.
  const int kk = exponent + 1;
  if (length <= kk && kk <= 16) {
    std::memcpy(out, digits, static_cast<std::size_t>(length));
    out += length;
    std::memset(out, '0', static_cast<std::size_t>(kk - length));
    out += kk - length;
    *out++ = '.';
    *out++ = '0';
  } else if (0 < kk && kk <= 16) {
    std::memcpy(out, digits, static_cast<std::size_t>(kk));
    out += kk;
    *out++ = '.';
    std::memcpy(out, digits + kk, static_cast<std::size_t>(length - kk));
    out += length - kk;
  } else if (-5 < kk && kk <= 0) {
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', static_cast<std::size_t>(-kk));
    out += -kk;
    std::memcpy(out, digits, static_cast<std::size_t>(length));
    out += length;
  } else {
    *out++ = digits[0];
    if (length > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, static_cast<std::size_t>(length - 1));
      out += length - 1;
    }
    *out++ = 'e';
    out = write_integer(out, kk - 1);
  }
  return out;
}

// Length of the compact text of `v`; a double counts kMaxDoubleLength.
std::size_t compact_length_bound(const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return 4;
    case boost::json::kind::bool_: return v.get_bool() ? 4 : 5;
    case boost::json::kind::int64: return integer_length(v.get_int64());
    case boost::json::kind::uint64: return integer_length(v.get_uint64());
    case boost::json::kind::double_: return kMaxDoubleLength;
    case boost::json::kind::string: return string_length(v.get_string());
    case boost::json::kind::array: {
      const auto& arr = v.get_array();
      std::size_t length = 2 + (arr.empty() ? 0 : arr.size() - 1);
      for (const auto& element : arr) length += compact_length_bound(element);
      return length;
    }
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      std::size_t length = 2 + (obj.empty() ? 0 : obj.size() - 1);
      for (const auto& member : obj) {
        length += string_length(member.key()) + 1 + compact_length_bound(member.value());
      }
      return length;
    }
  }
  return 0;
}

char* write_compact_to(char* out, const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      std::memcpy(out, "null", 4);
      return out + 4;
    case boost::json::kind::bool_:
      if (v.get_bool()) {
        std::memcpy(out, "true", 4);
        return out + 4;
      }
      std::memcpy(out, "false", 5);
      return out + 5;
    case boost::json::kind::int64: return write_integer(out, v.get_int64());
    case boost::json::kind::uint64: return write_integer(out, v.get_uint64());
    case boost::json::kind::double_: return write_double(out, v.get_double());
    case boost::json::kind::string: return write_string(out, v.get_string());
    case boost::json::kind::array: {
      *out++ = '[';
      bool first = true;
      for (const auto& element : v.get_array()) {
        if (!first) *out++ = ',';
        first = false;
        out = write_compact_to(out, element);
      }
      *out++ = ']';
      return out;
    }
    case boost::json::kind::object: {
      *out++ = '{';
      bool first = true;
      for (const auto& member : v.get_object()) {
        if (!first) *out++ = ',';
        first = false;
        out = write_string(out, member.key());
        *out++ = ':';
        out = write_compact_to(out, member.value());
      }
      *out++ = '}';
      return out;
    }
  }
  return out;
}

void append_string(std::string& out, std::string_view s) {
  const std::size_t old_size = out.size();
  out.resize_and_overwrite(old_size + string_length(s), [&](char* data, std::size_t) {
    return static_cast<std::size_t>(write_string(data + old_size, s) - data);
  });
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

// Reads `text` into values of `storage`, noting repeated member names in
// `repeats` when it is given. The quick reader takes the text first; what it
// does not handle, faults included, Boost's reader reads again from the
// start, and decides and describes.
std::expected<value, std::string> parse_text(std::string_view text, const boost::json::storage_ptr& storage,
                                             RepeatedMembers* repeats) {
  {
    std::optional<RepeatTracker> tracker;
    if (repeats != nullptr) tracker.emplace(*repeats);
    ValueBuilder builder(storage, tracker ? &*tracker : nullptr);
    if (FastReader<ValueBuilder>(text, builder, kMaxDepth).read()) return builder.release();
  }
  std::optional<RepeatTracker> tracker;
  if (repeats != nullptr) {
    repeats->clear();
    tracker.emplace(*repeats);
  }
  boost::json::parse_options options;
  // Boost counts open containers down from max_depth and refuses one more
  // when none are left: exactly kMaxDepth levels are accepted.
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<ValueBuilder> parser(options, storage, tracker ? &*tracker : nullptr);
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

// JSON Pointer escapes: "~" as "~0", "/" as "~1".
void append_pointer_token(std::string& pointer, std::string_view token) {
  pointer.push_back('/');
  for (char c : token) {
    if (c == '~') {
      pointer.append("~0");
    } else if (c == '/') {
      pointer.append("~1");
    } else {
      pointer.push_back(c);
    }
  }
}

// Reads `text` into a tree of its own arena, sealed before the tree is
// handed out.
std::expected<value, std::string> parse_into_arena(std::string_view text, RepeatedMembers* repeats) {
  // `storage` keeps the arena alive until it is sealed, also when the text
  // is refused and no value holds it.
  const auto [storage, arena] = ParseArena::create(text.size());
  auto parsed = parse_text(text, storage, repeats);
  arena->seal();
  return parsed;
}

}  // namespace

std::expected<value, std::string> parse(std::string_view text) { return parse_into_arena(text, nullptr); }

std::expected<value, std::string> parse(std::string_view text, boost::json::storage_ptr storage) {
  return parse_text(text, storage, nullptr);
}

std::expected<value, std::string> parse(std::string_view text, RepeatedMembers& repeats) {
  repeats.clear();
  return parse_into_arena(text, &repeats);
}

std::string member_pointer(std::string_view pointer, std::string_view name) {
  std::string out(pointer);
  append_pointer_token(out, name);
  return out;
}

std::string element_pointer(std::string_view pointer, std::size_t index) {
  std::string out(pointer);
  out.push_back('/');
  append_integer(out, index);
  return out;
}

RepeatedMembers repeats_within(const RepeatedMembers& repeats, std::string_view pointer) {
  RepeatedMembers out;
  for (const RepeatedMember& repeat : repeats) {
    const std::string_view object = repeat.object;
    // The part itself, or something below it ("/a" holds "/a/b", not "/ab").
    if (!object.starts_with(pointer)) continue;
    if (object.size() > pointer.size() && object[pointer.size()] != '/') continue;
    out.push_back(RepeatedMember{std::string(object.substr(pointer.size())), repeat.name});
  }
  return out;
}

bool is_repeated(const RepeatedMembers& repeats, std::string_view pointer, std::string_view name) {
  return std::any_of(repeats.begin(), repeats.end(), [&](const RepeatedMember& repeat) {
    return repeat.object == pointer && repeat.name == name;
  });
}

void append_compact(std::string& out, const value& v) {
  const std::size_t old_size = out.size();
  out.resize_and_overwrite(old_size + compact_length_bound(v), [&](char* data, std::size_t) {
    return static_cast<std::size_t>(write_compact_to(data + old_size, v) - data);
  });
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
