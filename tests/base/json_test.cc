#include "base/json.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace base::json {
namespace {

// Text of `depth` arrays nested in each other.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Text of `depth` objects nested in each other: {"a":{"a":...{}...}}.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 1; i < depth; ++i) text.append("{\"a\":");
  text.append("{}");
  text.append(depth - 1, '}');
  return text;
}

std::string parse_error(std::string_view text) {
  auto result = parse(text);
  if (result) return "parsed: " + write_compact(*result);
  return result.error();
}

// A value is one JSON value with only whitespace around it.
TEST(JsonParse, AcceptsOneValueSurroundedByWhitespace) {
  const struct {
    std::string_view text;
    std::string_view compact;
  } cases[] = {
      {"1", "1"},
      {" \t\r\n[1, 2]\r\n\t ", "[1,2]"},
      {"{\"a\" : {\"b\" : [true, false, null]}}\n", "{\"a\":{\"b\":[true,false,null]}}"},
      {"\"x\"", "\"x\""},
      {"  -12.5e1  ", "-125.0"},
  };
  for (const auto& c : cases) {
    auto result = parse(c.text);
    ASSERT_TRUE(result) << c.text << ": " << result.error();
    EXPECT_EQ(write_compact(*result), c.compact) << c.text;
  }
}

// Anything but whitespace after the value, and malformed texts, are refused
// with the reader's description and the position where reading stopped.
TEST(JsonParse, RefusesTrailingDataAndMalformedText) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"1 2", "extra data at line 1 column 3"},
      {"{} x", "extra data at line 1 column 4"},
      {"[1]]", "extra data at line 1 column 4"},
      {"\"a\"\"b\"", "extra data at line 1 column 4"},
      {"1\x0b", "extra data at line 1 column 2"},  // vertical tab is not JSON whitespace
      {"", "incomplete JSON at line 1 column 1"},
      {"   ", "incomplete JSON at line 1 column 4"},
      {"[1,", "incomplete JSON at line 1 column 4"},
      {"{\"a\":1,}", "syntax error at line 1 column 8"},
      {"[1,]", "syntax error at line 1 column 4"},
      {"nul", "incomplete JSON at line 1 column 4"},
      {"tru e", "syntax error at line 1 column 1"},
      {"// c\n1", "syntax error at line 1 column 1"},
      {"\"\\x\"", "syntax error at line 1 column 3"},
      {"'a'", "syntax error at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// Line and column count from 1; the column restarts after each line feed.
TEST(JsonParse, ReportsLineAndColumnOnMultiLineText) {
  EXPECT_EQ(parse_error("{\n  \"a\": 1,\n  \"b\" 2\n}"), "syntax error at line 3 column 7");
  EXPECT_EQ(parse_error("[\n1,\n"), "incomplete JSON at line 3 column 1");
  EXPECT_EQ(parse_error("{\"a\": 1}\n\n  x"), "extra data at line 3 column 3");
}

// Exactly 127 levels of arrays and objects are accepted; 128 are refused at
// the opening bracket of level 128.
TEST(JsonParse, AcceptsDepth127AndRefusesDepth128) {
  EXPECT_TRUE(parse(nested_arrays(kMaxDepth)));
  EXPECT_TRUE(parse(nested_objects(kMaxDepth)));
  EXPECT_EQ(parse_error(nested_arrays(kMaxDepth + 1)), "too deep at line 1 column 128");
  EXPECT_EQ(parse_error(nested_objects(kMaxDepth + 1)), "too deep at line 1 column 636");
  // Mixed containers count alike.
  std::string mixed;
  for (int i = 0; i < 64; ++i) mixed.append("[{\"k\":");
  mixed.append("0");
  for (int i = 0; i < 64; ++i) mixed.append("}]");
  EXPECT_EQ(parse_error(mixed), "too deep at line 1 column 380");
}

// Hostile nesting is refused early instead of exhausting the stack.
TEST(JsonParse, RefusesVeryDeepInputWithoutRecursion) {
  EXPECT_EQ(parse_error(nested_arrays(100'000)), "too deep at line 1 column 128");
  EXPECT_EQ(parse_error(std::string(100'000, '[')), "too deep at line 1 column 128");
  EXPECT_FALSE(parse(nested_objects(100'000)));
}

// Strings must be valid UTF-8; escapes decode to UTF-8 and lone surrogates
// are refused.
TEST(JsonParse, ChecksStringEncoding) {
  const std::string_view refused[] = {
      "\"\xff\"",                  // not UTF-8 at all
      "\"\xc3\"",                  // truncated sequence
      "\"\xc0\xaf\"",              // overlong '/'
      "\"\xed\xa0\x80\"",          // encoded surrogate
      "\"\xf4\x90\x80\x80\"",      // above U+10FFFF
      "{\"\xe9\":1}",              // in a key as well
      "\"\\ud800\"",               // lone leading surrogate escape
      "\"\\udc00\"",               // lone trailing surrogate escape
      "\"\\ud800\\u0041\"",        // leading surrogate without a trailing one
      "\"a\x01\"",                 // raw control character
  };
  for (auto text : refused) EXPECT_FALSE(parse(text)) << testing::PrintToString(std::string(text));

  auto escaped = parse(R"(["\u00e9\u4e2d\ud83d\ude00\/\"\\\b\f\n\r\t", "é中😀"])");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->at(0).as_string(), "é中😀/\"\\\b\f\n\r\t");
  EXPECT_EQ(escaped->at(1).as_string(), "é中😀");
}

// Integers stay integers while they fit 64 bits; everything else is a
// double, read as the nearest one.
TEST(JsonParse, ReadsNumbers) {
  auto v = parse("[0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615,"
                 " 18446744073709551616, -9223372036854775809, 1.0, 1e2, 1E-2]");
  ASSERT_TRUE(v);
  const auto& a = v->as_array();
  EXPECT_EQ(a[0].kind(), boost::json::kind::int64);
  EXPECT_EQ(a[1].as_int64(), -1);
  EXPECT_EQ(a[2].as_int64(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(a[3].as_int64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(a[4].as_uint64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(a[5].as_double(), 18446744073709551616.0);
  EXPECT_EQ(a[6].as_double(), -9223372036854775808.0);
  EXPECT_EQ(a[7].as_double(), 1.0);
  EXPECT_EQ(a[8].as_double(), 100.0);
  EXPECT_EQ(a[9].as_double(), 0.01);
}

// Boost's own conversion misses the nearest double for these; the reader
// must not (written values have to read back unchanged).
TEST(JsonParse, ReadsDoublesCorrectlyRounded) {
  const struct {
    std::string_view text;
    double expected;
  } cases[] = {
      {"1.3927926388013963e-143", 1.3927926388013963e-143},
      {"5.409760742964738e+124", 5.409760742964738e+124},
      {"-2.128409656321987e-239", -2.128409656321987e-239},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"4.9406564584124654e-324", 5e-324},
      {"0.30000000000000004", 0.30000000000000004},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1e-400", 0.0},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    ASSERT_TRUE(v->is_double()) << c.text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v->get_double()), std::bit_cast<std::uint64_t>(c.expected)) << c.text;
  }
  auto negative_underflow = parse("-1e-400");
  ASSERT_TRUE(negative_underflow);
  EXPECT_TRUE(std::signbit(negative_underflow->as_double()));
}

// A number beyond the range of a double has no value to keep; it is refused
// rather than stored as infinity (which could only be written as null).
TEST(JsonParse, RefusesNumbersBeyondDoubleRange) {
  EXPECT_EQ(parse_error("1e400"), "number out of range at line 1 column 6");
  EXPECT_EQ(parse_error("[0,\n -1.8e308]"), "number out of range at line 2 column 10");
  EXPECT_EQ(parse_error(std::string(400, '9')), "number out of range at line 1 column 401");
}

// How a number reads, as one element of an array: refused, or its kind and
// value (a double by its bits, so that -0.0 and 0.0 differ).
std::string number_reading(std::string_view text) {
  auto v = parse(text);
  if (!v) return "refused";
  const auto& a = v->as_array();
  const value& n = a[a.size() - 1];
  if (n.is_int64()) return "int64 " + std::to_string(n.get_int64());
  if (n.is_uint64()) return "uint64 " + std::to_string(n.get_uint64());
  if (n.is_double()) return "double " + std::to_string(std::bit_cast<std::uint64_t>(n.get_double()));
  return "not a number";
}

// A number reads the same whatever else its record holds. A 20-digit
// integer ahead of it sends the whole text to Boost's reader, which the
// quick one must agree with; the number is last in both texts, so that
// Boost's reader sees the same text after it.
// (Texts are joined with append: GCC 12 at -O3 warns falsely about
// "[" + std::string.)
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

void expect_read_alike(std::string_view number) {
  EXPECT_EQ(number_reading(joined({"[", number, "]"})), number_reading(joined({"[18446744073709551615,", number, "]"})))
      << number.substr(0, 60) << (number.size() > 60 ? "... (" + std::to_string(number.size()) + " bytes)" : "");
}

TEST(JsonParse, ReadsANumberAloneAsBesideALongInteger) {
  const struct {
    std::string_view text;
    bool accepted;
  } cases[] = {
      {"0e2147483648", false},  // exponent overflow, whatever the mantissa
      {"0e2147483647", true},
      {"0E+2147483648", false},
      {"0e-2147483648", false},
      {"0e-2147483649", false},
      {"-0e2147483648", false},
      {"0.0e-2147483647", true},
      {"0.00e-2147483647", false},  // the fraction's digits count too
      {"0.00e-2147483646", true},
      {"0.000e99999999999999999999", false},
      {"0e00000000000000000000000000001", true},
      {"1E+2147483647", false},
      {"1e2147483648", false},
      {"1e-2147483648", false},
      {"1e400", false},
      {"-1e400", false},
      {"1e-400", true},
      {"-1e-400", true},
      {"4.9e-324", true},
      {"2.4e-324", true},
      {"1.7976931348623157e308", true},
      {"1.7976931348623159e308", false},
      {"-0", true},
      {"-0.0", true},
      {"-0e5", true},
      {"0", true},
      {"123456789012345678", true},
      {"1234567890123456789", true},
      {"12345678901234567890", true},
      {"-12345678901234567890", true},
      {"18446744073709551616", true},
      {"-9223372036854775808", true},
      {"-9223372036854775809", true},
      {"123456789012345678901234567890.5e-10", true},
      {"0.000000000000000000000000000000000000000001", true},
      {"1.00000000000000000000000000000000000000001", true},
      {"00", false},
      {"01", false},
      {"-01", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"1e", false},
      {"1e+", false},
      {"--1", false},
      {"1.e5", false},
      {"1e5.5", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_reading(joined({"[", c.text, "]"})) != "refused", c.accepted) << c.text;
    expect_read_alike(c.text);
  }
  // Runs of digits as long as whole records.
  expect_read_alike(std::string(400, '9'));
  const std::string zeros(5000, '0');
  expect_read_alike(joined({"0.", zeros, "1"}));
  expect_read_alike(joined({"0.", zeros, "e-2147480000"}));
  expect_read_alike(joined({"0.", zeros, "e-2147478000"}));
  expect_read_alike(joined({"1", zeros, "e-2147483647"}));
}

// The same over generated number texts (a fixed seed: every run reads the
// same ones).
TEST(JsonParse, ReadsGeneratedNumbersAloneAsBesideALongInteger) {
  std::mt19937 random(24);
  const auto digits = [&](std::size_t most) {
    std::string out(1 + random() % most, '0');
    for (char& c : out) c = static_cast<char>('0' + random() % 10);
    return out;
  };
  // Exponents near the edges of a 32-bit int and of a double's range.
  const std::string_view exponents[] = {"2147483647", "2147483648", "2147483646", "2147483600", "4294967296",
                                        "308", "309", "324", "325", "0", "00000000002147483647"};
  int accepted = 0;
  for (int round = 0; round < 20'000; ++round) {
    std::string text;
    if (random() % 3 == 0) text.push_back('-');
    if (random() % 3 == 0) {
      text.push_back('0');
    } else {
      std::string integer = digits(25);
      if (integer[0] == '0') integer[0] = '7';  // no leading zero
      text.append(integer);
    }
    if (random() % 2 == 0) {
      text.push_back('.');
      if (random() % 4 == 0) text.append(random() % 30, '0');
      text.append(digits(25));
    }
    if (random() % 4 != 0) {
      text.push_back("eE"[random() % 2]);
      if (random() % 3 != 0) text.push_back("+-"[random() % 2]);
      text.append(random() % 2 == 0 ? std::string(exponents[random() % std::size(exponents)]) : digits(12));
    }
    expect_read_alike(text);
    if (HasFailure()) return;
    if (number_reading(joined({"[", text, "]"})) != "refused") ++accepted;
  }
  // Most are numbers in range; the others are refused by both.
  EXPECT_GT(accepted, 10'000);
  EXPECT_LT(accepted, 19'000);
}

// Stored records and receipt digests depend on these member order rules.
TEST(JsonObjectOrder, ReplacingAMemberKeepsItsPlace) {
  auto v = parse(R"({"a":1,"b":2,"c":3})");
  ASSERT_TRUE(v);
  auto& obj = v->as_object();
  obj["b"] = "x";
  obj.insert_or_assign("a", 10);
  obj.emplace("d", 4);
  EXPECT_EQ(write_compact(*v), R"({"a":10,"b":"x","c":3,"d":4})");
}

TEST(JsonObjectOrder, EraseMovesTheLastMemberIntoTheGap) {
  auto v = parse(R"({"a":1,"b":2,"c":3,"d":4})");
  ASSERT_TRUE(v);
  auto& obj = v->as_object();
  EXPECT_EQ(obj.erase("b"), 1u);
  EXPECT_EQ(write_compact(*v), R"({"a":1,"d":4,"c":3})");
  EXPECT_EQ(obj.erase("c"), 1u);  // erasing the last member moves nothing
  EXPECT_EQ(write_compact(*v), R"({"a":1,"d":4})");
}

TEST(JsonObjectOrder, RepeatedKeyKeepsFirstPlaceWithLastValue) {
  auto v = parse(R"({"x":1,"y":2,"x":3,"z":4,"x":{"n":5}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_object().size(), 3u);
  EXPECT_EQ(write_compact(*v), R"({"x":{"n":5},"y":2,"z":4})");
}

// The noting reader keeps the merge rule in the value and names every
// object that gave a member name twice by its JSON Pointer.
TEST(JsonRepeats, NotesEachRepeatedNameWithItsObject) {
  const struct {
    std::string_view text;
    std::string_view compact;
    RepeatedMembers repeats;
  } cases[] = {
      {R"({"a":1,"b":2})", R"({"a":1,"b":2})", {}},
      {R"({"x":1,"y":2,"x":3,"x":4})", R"({"x":4,"y":2})", {{"", "x"}}},
      // "\u0061" is the name "a"; both repeats of one object are noted.
      {R"({"b":1,"a":2,"\u0061":3,"b":4})", R"({"b":4,"a":3})", {{"", "a"}, {"", "b"}}},
      // Equal names in different objects are no repeat.
      {R"([{"k":1},{"k":2}])", R"([{"k":1},{"k":2}])", {}},
      {R"({"changes":[{"s":1},{"s":1,"t":2,"s":3}]})", R"({"changes":[{"s":1},{"s":3,"t":2}]})",
       {{"/changes/1", "s"}}},
      // Scalars, strings and containers before an element all count.
      {R"([null,true,1.5,-2,"s",[],{},{"a":{"q":0,"q":1}}])", R"([null,true,1.5,-2,"s",[],{},{"a":{"q":1}}])",
       {{"/7/a", "q"}}},
      // "~" and "/" in names are escaped as the pointer syntax wants.
      {R"({"a/b":{"~":[{"n":1,"n":2}]}})", R"({"a/b":{"~":[{"n":2}]}})", {{"/a~1b/~0/0", "n"}}},
      // Inner objects end first.
      {R"({"o":{"i":1,"i":2},"o":3})", R"({"o":3})", {{"/o", "i"}, {"", "o"}}},
  };
  for (const auto& c : cases) {
    RepeatedMembers repeats{{"stale", "entry"}};
    auto v = parse(c.text, repeats);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(write_compact(*v), c.compact) << c.text;
    EXPECT_EQ(repeats, c.repeats) << c.text;
  }
  RepeatedMembers repeats;
  EXPECT_EQ(parse(R"({"a":1,"a":})", repeats).error(), "syntax error at line 1 column 12");
}

TEST(JsonRepeats, LooksUpRepeatsBelowAPart) {
  const RepeatedMembers repeats{{"", "top"}, {"/a", "x"}, {"/a/0", "y"}, {"/ab", "z"}};
  EXPECT_EQ(repeats_within(repeats, "/a"), (RepeatedMembers{{"", "x"}, {"/0", "y"}}));
  EXPECT_EQ(repeats_within(repeats, ""), repeats);
  EXPECT_TRUE(repeats_within(repeats, "/b").empty());
  EXPECT_TRUE(is_repeated(repeats, "/a/0", "y"));
  EXPECT_FALSE(is_repeated(repeats, "/a", "y"));
  EXPECT_FALSE(is_repeated(repeats, "", "x"));
  EXPECT_EQ(member_pointer("/p", "a/~b"), "/p/a~1~0b");
  EXPECT_EQ(element_pointer("", 12), "/12");
}

// Only '"', '\' and characters below U+0020 are escaped; the rest is UTF-8.
TEST(JsonCompact, EscapesStrings) {
  const struct {
    std::string_view raw;
    std::string_view written;
  } cases[] = {
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x0b\x1a\x1f", 5), R"("\u0000\u0001\u000b\u001a\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"/</script>", "\"/</script>\""},
      {"é中😀\xc2\x80", "\"é中😀\xc2\x80\""},
      {"a\"b\\c\nd", R"("a\"b\\c\nd")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    const boost::json::string_view raw(c.raw.data(), c.raw.size());
    EXPECT_EQ(write_compact(value(raw)), c.written) << testing::PrintToString(std::string(c.raw));
    object obj;
    obj[raw] = 1;
    EXPECT_EQ(write_compact(obj), std::string("{").append(c.written).append(":1}"));
  }
}

// Strings of every length and mix, so escapes fall at every position of the
// writer's block scanning, written as a byte-by-byte escaper would.
TEST(JsonCompact, EscapesLikeAByteByByteReference) {
  const auto reference = [](std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20) {
            const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  };
  const char alphabet[] = {'a', 'Z', ' ', '"', '\\', '\n', '\x01', '\x1f', '\x7f', '\x20', '\x21',
                           '\x5b', '\x5d', '\xc3', '\xa9', '\x80', '\xff', '\0'};
  std::mt19937 random(5);
  for (int round = 0; round < 20'000; ++round) {
    std::string s(random() % 70, 'x');
    const int mix = round % 4;  // mostly plain text in some rounds, dense escapes in others
    for (auto& c : s) {
      if (mix == 0 || random() % (mix * 4) == 0) c = alphabet[random() % sizeof alphabet];
    }
    const boost::json::string_view raw(s.data(), s.size());
    ASSERT_EQ(write_compact(value(raw)), reference(s)) << testing::PrintToString(s);
    object obj;
    obj[raw] = array{raw};
    const std::string written = reference(s);
    ASSERT_EQ(write_compact(obj), std::string("{").append(written).append(":[").append(written).append("]}"));
  }
}

// append_compact adds to the text already there.
TEST(JsonCompact, AppendsToExistingText) {
  std::string out = "prefix:";
  append_compact(out, value(1.5));
  for (int i = 0; i < 1000; ++i) append_compact(out, array{i, "s\n", nullptr});
  std::string expected = "prefix:1.5";
  for (int i = 0; i < 1000; ++i) expected.append("[").append(std::to_string(i)).append(",\"s\\n\",null]");
  EXPECT_EQ(out, expected);
}

TEST(JsonCompact, WritesIntegersInDecimal) {
  EXPECT_EQ(write_compact(value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(write_compact(value(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
  EXPECT_EQ(write_compact(value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(write_compact(value(0)), "0");
  EXPECT_EQ(write_compact(value(-7)), "-7");
}

// Shortest digits that read back; plain decimal from 1e-5 up to below 1e16,
// scientific outside; whole numbers keep ".0".
// "-0" reads as the double -0.0, so it writes back as "-0.0"; other
// integers stay integers.
TEST(JsonParse, NegativeZeroIsADouble) {
  EXPECT_EQ(write_compact(*parse("[-0,0,-1,-0.0,-0e0]")), "[-0.0,0,-1,-0.0,-0.0]");
  EXPECT_TRUE(parse("-0")->is_double());
  EXPECT_TRUE(parse("0")->is_int64());
}

TEST(JsonCompact, WritesDoublesInShortestForm) {
  const struct {
    double d;
    std::string_view written;
  } cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e20, "1e20"},
      {1.2345678901234568e20, "1.2345678901234568e20"},
      {1e21, "1e21"},
      {-1.5e21, "-1.5e21"},
      {0.00001, "0.00001"},
      {0.0001234, "0.0001234"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {-1e300, "-1e300"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_compact(value(c.d)), c.written) << c.written;
}

// No parsed text holds a non-finite double; one built in code is written as
// null rather than as text no reader accepts.
TEST(JsonCompact, WritesNonFiniteAsNull) {
  EXPECT_EQ(write_compact(value(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(write_compact(value(-std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(write_compact(value(std::numeric_limits<double>::quiet_NaN())), "null");
}

// Every finite double written and read back is the same double, bit for bit,
// and still a double.
TEST(JsonCompact, DoublesRoundTrip) {
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int checked = 0;
  for (int i = 0; i < 200'000; ++i) {
    double d = 0;
    switch (i % 4) {
      case 0: d = std::bit_cast<double>(random()); break;          // any bit pattern
      case 1: d = std::bit_cast<double>(random() >> 12); break;    // subnormals
      case 2: d = unit(random) * 1000; break;                      // everyday values
      case 3: d = std::round(unit(random) * 1e6) / 100; break;     // two decimals
    }
    if (!std::isfinite(d)) continue;
    const std::string text = write_compact(value(d));
    auto back = parse(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    ASSERT_TRUE(back->is_double()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back->get_double()), std::bit_cast<std::uint64_t>(d)) << text;
    ++checked;
  }
  EXPECT_GT(checked, 190'000);
}

TEST(JsonCompact, KeepsMemberOrderWithoutWhitespace) {
  auto v = parse(R"( { "z" : [ 1 , { } , [ ] , "s" ] , "a" : null , "m" : { "k" : false } } )");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_compact(*v), R"({"z":[1,{},[],"s"],"a":null,"m":{"k":false}})");
}

// The grant-file layout: two spaces a level, "key": value, one member or
// element a line, empty containers as {} and [], no final newline.
TEST(JsonIndented, LaysOutNestedContainers) {
  auto v = parse(R"({"lib-2":{"path":"/home/u/影片","fileOnly":false,"tags":["a","b\"c"],"none":[],"meta":{}},)"
                 R"("lib-1":{"n":1.5,"list":[[],{},[1,{"k":null}]]}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_indented(*v),
            "{\n"
            "  \"lib-2\": {\n"
            "    \"path\": \"/home/u/影片\",\n"
            "    \"fileOnly\": false,\n"
            "    \"tags\": [\n"
            "      \"a\",\n"
            "      \"b\\\"c\"\n"
            "    ],\n"
            "    \"none\": [],\n"
            "    \"meta\": {}\n"
            "  },\n"
            "  \"lib-1\": {\n"
            "    \"n\": 1.5,\n"
            "    \"list\": [\n"
            "      [],\n"
            "      {},\n"
            "      [\n"
            "        1,\n"
            "        {\n"
            "          \"k\": null\n"
            "        }\n"
            "      ]\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST(JsonIndented, WritesEmptyContainersAndScalarsOnOneLine) {
  EXPECT_EQ(write_indented(object()), "{}");
  EXPECT_EQ(write_indented(array()), "[]");
  EXPECT_EQ(write_indented(value("a\nb")), "\"a\\nb\"");
  EXPECT_EQ(write_indented(value(2.0)), "2.0");
}

// The indented text reads back as the same value, members in order.
TEST(JsonIndented, ReadsBackUnchanged) {
  const std::string_view text = R"({"b":[1,2.5,"x",{"c":[true,null]}],"a":{},"é":"\u0001"})";
  auto v = parse(text);
  ASSERT_TRUE(v);
  auto back = parse(write_indented(*v));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(write_compact(*back), text);
}

}  // namespace
}  // namespace base::json
