// The quick JSON reader against Boost's reader: whatever text the quick one
// accepts, Boost's accepts too, with the same events.
#include "base/json_fast_reader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "base/json.h"

namespace base::json {
namespace {

// Writes every event as a line of text, parts of a string joined.
class EventLog {
 public:
  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;
  // Boost's basic_parser reads these limits from the handler; size_t(-1) is the largest size_t, so
  // Boost sets no size limit of its own.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  // The whole log, one line per event, which both readers' logs are compared by.
  const std::string& text() const { return log_; }

  bool on_document_begin(error_code&) { return add("begin"); }
  bool on_document_end(error_code&) { return add("end"); }
  bool on_object_begin(error_code&) { return add("{"); }
  // The count Boost passes with the end event goes into the line, so the two readers must also
  // agree on member and element counts.
  bool on_object_end(std::size_t n, error_code&) { return add("} " + std::to_string(n)); }
  bool on_array_begin(error_code&) { return add("["); }
  bool on_array_end(std::size_t n, error_code&) { return add("] " + std::to_string(n)); }
  // Key, string and number parts are only collected in pending_; the matching whole event writes
  // the line, so a value split into several parts logs the same as one given whole.
  bool on_key_part(string_view s, std::size_t, error_code&) { return part(s); }
  bool on_key(string_view s, std::size_t, error_code&) { return whole("key ", s); }
  bool on_string_part(string_view s, std::size_t, error_code&) { return part(s); }
  bool on_string(string_view s, std::size_t, error_code&) { return whole("string ", s); }
  bool on_number_part(string_view s, error_code&) { return part(s); }
  bool on_int64(std::int64_t i, string_view s, error_code&) { return whole("int " + std::to_string(i) + " ", s); }
  bool on_uint64(std::uint64_t u, string_view s, error_code&) { return whole("uint " + std::to_string(u) + " ", s); }
  bool on_double(double, string_view s, error_code&) { return whole("double ", s); }
  // Besides logging like on_double, checks that the double handed over equals std::from_chars's
  // reading of the same text.
  bool on_exact_double(double d, string_view s, error_code&) {
    double expected = 0;
    std::from_chars(s.data(), s.data() + s.size(), expected);
    EXPECT_EQ(d, expected) << s;
    return whole("double ", s);
  }
  bool on_bool(bool b, error_code&) { return add(b ? "true" : "false"); }
  bool on_null(error_code&) { return add("null"); }
  // Each comment event, part or whole, adds its own "comment" line.
  bool on_comment_part(string_view, error_code&) { return add("comment"); }
  bool on_comment(string_view, error_code&) { return add("comment"); }

 private:
  // Always returns true, so the reader keeps going after every event.
  bool add(const std::string& line) {
    log_.append(line).push_back('\n');
    return true;
  }
  bool part(string_view s) {
    pending_.append(s.data(), s.size());
    return true;
  }
  // For example, parts "ab" and "c" followed by "d" with kind "string " log "string abcd", and
  // pending_ is emptied for the next value.
  bool whole(const std::string& kind, string_view s) {
    pending_.append(s.data(), s.size());
    add(kind + pending_);
    pending_.clear();
    return true;
  }

  std::string log_;
  std::string pending_;
};

// True when the quick reader read `text`; then Boost's reader must read it
// as well, with the same events.
bool quick_matches_boost(std::string_view text) {
  EventLog quick;
  // When the quick reader declines, Boost's reader is never run, so a false result means only
  // "declined", not "invalid".
  if (!FastReader<EventLog>(text, quick, kMaxDepth).read()) return false;
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<EventLog> reference(options);
  boost::system::error_code ec;
  // more=false marks the text as complete, so Boost must settle a value or number that ends the
  // text instead of waiting for more input.
  const std::size_t read = reference.write_some(/*more=*/false, text.data(), text.size(), ec);
  EXPECT_FALSE(ec) << ec.message() << " in " << testing::PrintToString(std::string(text));
  // Boost must consume every byte, so trailing data the quick reader accepted would show here.
  EXPECT_EQ(read, text.size()) << testing::PrintToString(std::string(text));
  EXPECT_EQ(quick.text(), reference.handler().text()) << testing::PrintToString(std::string(text));
  return true;
}

// For example, depth 3 gives "[[[]]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Texts of every kind the quick reader handles, with their events.
TEST(JsonFastReader, ReadsOrdinaryTextsAsBoostDoes) {
  // nested(kMaxDepth) sits exactly at the depth limit; one level more appears among the declined
  // texts below.
  const std::string texts[] = {
      "0", "-0", "7", "-42", "123456789012345678", "-123456789012345678", "1.5", "-0.0", "1e2", "1E+2", "2.5e-3",
      "1.7976931348623157e308", "4.9e-324", "0.1", "true", "false", "null", R"("")", R"("plain text")",
      R"("\"\\\/\b\f\n\r\t")", R"("\u0000\u001f\u00e9\u4e2d\uFFFF\ud83d\ude00")", "\"é中😀\xc2\x80\xf4\x8f\xbf\xbf\"",
      " \t\r\n[ 1 , \"a\" ,{ \"k\" : [ ] } ] \n", "{}", "[]", R"({"a":1,"b":[true,false,null],"a":{"c":"d"}})",
      R"([{"x":1.25,"y":-3},{"x":0,"y":18}])", std::string("\"") + std::string(100, 'x') + "\\n" + "\"",
      nested(kMaxDepth), R"({"long":")" + std::string(5000, 'q') + R"(\u0041"})",
  };
  for (const std::string& text : texts) {
    EXPECT_TRUE(quick_matches_boost(text)) << "not read quickly: " << testing::PrintToString(text);
  }
}

// What it leaves to Boost's reader: faults, and the rare cases it does not
// handle itself.
TEST(JsonFastReader, LeavesFaultsAndRareCasesToBoost) {
  // Some of these are valid JSON that Boost accepts, such as a 19-digit integer or 1e-400; the
  // quick reader must still decline them.
  const std::string texts[] = {
      "", " ", "1 2", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "[1", "01", "-", "1.", ".5", "+1", "1e", "1e+", "--1", "tru",
      "nulll", "[True]", "'a'", "// c\n1", "\xef\xbb\xbf{}", "\"a", "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"", "\"a\x01\"",
      "\"\xff\"", "\"\xc3\"", "\"\xc0\xaf\"", "\"\xe0\x9f\xbf\"", "\"\xed\xa0\x80\"", "\"\xf0\x8f\xbf\xbf\"",
      "\"\xf4\x90\x80\x80\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "1234567890123456789",
      "18446744073709551616", "-9223372036854775809", "1e400", "-1e400", "1e-400", "0e2147483648", "-0.0e-2147483648", "0.00e-2147483647", nested(kMaxDepth + 1),
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(quick_matches_boost(text)) << "read quickly: " << testing::PrintToString(text);
  }
}

// Random texts near valid ones: every one the quick reader accepts, Boost's
// accepts with the same events.
TEST(JsonFastReader, AgreesWithBoostOnMutatedTexts) {
  const std::string seeds[] = {
      R"({"key":["a","b"],"store":"notes","n":-12,"x":1.5e3,"t":true,"f":false,"z":null,"o":{}})",
      R"(["é中😀","\u00e9\ud83d\ude00","a\"b\\c\n",[[{"k":0}]],-0,0.25,1E-7])",
      "{\"\xe6\x9c\x83\xe8\xad\xb0\":\"\xe7\x85\xa7\xe7\x89\x87 notes \\\"quoted\\\"\\nline\"}",
  };
  // JSON punctuation and number characters mixed with a control byte, DEL, bytes that begin,
  // continue or can never occur in UTF-8 sequences.
  const char alphabet[] = {'"', '\\', '{', '}', '[', ']', ',', ':', ' ', '\n', '0', '1', '9', '-', '+', '.',
                           'e', 'E', 'u', 'n', 't', 'f', 'a', 'd', '\x01', '\x7f', '\x80', '\xbf', '\xc3', '\xe4',
                           '\xed', '\xf0', '\xf4', '\xff'};
  // A fixed seed, so every run checks the same texts.
  std::mt19937 random(17);
  int quick = 0;
  for (int round = 0; round < 40'000; ++round) {
    std::string text = seeds[round % std::size(seeds)];
    // One to three edits; the loop stops once the text is empty, since the position below is taken
    // modulo its size.
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0 && !text.empty(); --edits) {
      const std::size_t at = random() % text.size();
      switch (random() % 4) {
        case 0: text.erase(at, 1); break;
        case 1: text.insert(at, 1, alphabet[random() % sizeof alphabet]); break;
        case 2: text[at] = alphabet[random() % sizeof alphabet]; break;
        // Cuts the text at the chosen position, leaving a truncated value.
        default: text.resize(at); break;
      }
    }
    if (quick_matches_boost(text)) ++quick;
    // Stops at the first failure rather than repeating it across the remaining rounds.
    if (HasFailure()) return;
  }
  // Some of the edits leave valid JSON, which the quick reader then reads.
  EXPECT_GT(quick, 1000);
}

}  // namespace
}  // namespace base::json
