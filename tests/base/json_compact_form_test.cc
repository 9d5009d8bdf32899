#include "base/json_compact_form.h"

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json.h"

namespace base::json {
namespace {

// What the check must agree with: the text reads, and writing what was read
// gives the text back.
bool rewrites_to_itself(std::string_view text) {
  auto parsed = parse(text);
  return parsed && write_compact(*parsed) == text;
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Texts in the compact form and texts that are not, each beside what the
// reader and writer make of it.
TEST(JsonCompactForm, AgreesWithReadingAndWritingAgain) {
  const struct {
    std::string text;
    bool compact;
  } cases[] = {
      // Whole values and containers.
      {R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
      {"[]", true},
      {"{}", true},
      {R"([{},[],"",0])", true},
      {"", false},
      {" {}", false},
      {"{} ", false},
      {R"({"a": 1})", false},
      {"[1,\n2]", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"{\"a\"}", false},
      {"{\"a\":1,}", false},
      {"tru", false},
      {"nul", false},
      {"[true", false},
      {"{}{}", false},
      // Repeated member names merge when read.
      {R"({"a":1,"a":2})", false},
      {R"({"a":1,"b":{"a":2},"c":3})", true},
      {R"({"a":{"b":1,"b":2}})", false},
      {R"({"abcdefghij":1,"abcdefghik":2})", true},
      {R"({"\n":1,"\u0001":2})", true},
      // Escapes: only the writer's own.
      {R"(["\"\\\b\t\n\f\r"])", true},
      {R"(["\u0000\u0001\u001f\u000b"])", true},
      {R"(["\/"])", false},
      {R"(["\u0008"])", false},
      {R"(["\u000a"])", false},
      {R"(["\u001F"])", false},
      {R"(["\u0041"])", false},
      {R"(["\u00e9"])", false},
      {R"(["\ud83d\ude00"])", false},
      {R"(["\x"])", false},
      {"[\"\\u00", false},
      {"[\"a\tb\"]", false},
      {"[\"\x7f\"]", true},
      {"[\"unterminated]", false},
      // UTF-8 as the reader takes it.
      {"[\"\xc3\xa4 \xe2\x9c\x93 \xf0\x9f\x98\x80 \xe4\xb8\xad\xe6\x96\x87\"]", true},
      {"[\"\xc3\"]", false},
      {"[\"\xc0\x80\"]", false},
      {"[\"\xed\xa0\x80\"]", false},
      {"[\"\xf4\x90\x80\x80\"]", false},
      {"[\"\xff\"]", false},
      {"[\"\xe2\x9c\"]", false},
      // Integers.
      {"0", true},
      {"-1", true},
      {"-0", false},
      {"01", false},
      {"+1", false},
      {"9223372036854775807", true},
      {"-9223372036854775808", true},
      {"-9223372036854775809", false},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"100000000000000000000", false},
      // Doubles in the writer's layout and in others.
      {"0.0", true},
      {"-0.0", true},
      {"0.00", false},
      {"0e0", false},
      {"1.0", true},
      {"1.00", false},
      {"1.5", true},
      {"1.50", false},
      {"0.75", true},
      {".5", false},
      {"1.", false},
      {"100.0", true},
      {"1e2", false},
      {"1E2", false},
      {"0.0001", true},
      {"0.00001", true},
      {"0.000001", false},
      {"1e-6", true},
      {"1e-06", false},
      {"1E-6", false},
      {"1.5e-7", true},
      {"15e-8", false},
      {"1000000000000000.0", true},
      {"1e15", false},
      {"1e16", true},
      {"1e+16", false},
      {"10000000000000000.0", false},
      {"1.2345e20", true},
      {"12.345e19", false},
      {"0.1", true},
      {"0.30000000000000004", true},
      {"0.30000000000000005", false},
      {"0.3000000000000000444", false},
      {"1.2345678901234567", true},
      {"123456789012.34567", true},
      {"9.876543210987655e-300", true},
      {"9.876543210987654e-300", false},
      {"2.2250738585072014e-308", true},
      {"5e-324", true},
      {"4.9406564584124654e-324", false},
      {"1e-400", false},
      {"1.7976931348623157e308", true},
      {"1.7976931348623159e308", false},
      {"1e400", false},
      {"1e", false},
      {"1e-", false},
      {"-", false},
      {"1.8446744073709552e19", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_compact_form(c.text), c.compact);
    // The table's answers are those of reading and writing again.
    EXPECT_EQ(rewrites_to_itself(c.text), c.compact);
  }
}

// The reader's depth limit holds for the check too.
TEST(JsonCompactForm, DepthLimit) {
  EXPECT_TRUE(is_compact_form(nested_arrays(kMaxDepth)));
  EXPECT_FALSE(is_compact_form(nested_arrays(kMaxDepth + 1)));
  EXPECT_FALSE(parse(nested_arrays(kMaxDepth + 1)).has_value());
}

// Every double the writer writes is recognised, and the same value in
// another layout is not.
TEST(JsonCompactForm, EveryWrittenDoubleIsRecognised) {
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 200000; ++i) {
    double d;
    switch (i % 4) {
      case 0: d = std::bit_cast<double>(random()); break;                 // any bit pattern
      case 1: d = static_cast<double>(random() % 100000) / 100; break;   // short decimals
      case 2: d = unit(random) * std::pow(10.0, static_cast<int>(random() % 44) - 22); break;
      default: d = static_cast<double>(static_cast<std::int64_t>(random() % 2000000) - 1000000) * 0.5; break;
    }
    if (!std::isfinite(d)) continue;
    const std::string text = write_compact(value(d));
    ASSERT_TRUE(is_compact_form(text)) << text;
    // One more trailing zero, or the plain form written as an exponent, is another layout.
    const bool has_exponent = text.find('e') != std::string::npos;
    if (!has_exponent) {
      ASSERT_FALSE(is_compact_form(text + "0")) << text;
    }
    ASSERT_FALSE(is_compact_form(text + "e0")) << text;
  }
}

// A record of the page's kind with every sort of member: compact as written,
// and not once a space or a repeated member is added.
TEST(JsonCompactForm, RecordsAsTheWriterWritesThem) {
  object record{{"accountId", "acc"},
                {"key", R"(["acc","r1"])"},
                {"title", "Caf\u00e9 \"quoted\" \\ tab\t"},
                {"score", 0.75},
                {"count", -12},
                {"big", 18446744073709551615ull},
                {"items", array{object{{"id", 1}, {"weight", 1.5}}, object{{"id", 2}, {"weight", 2.0}}}},
                {"done", false},
                {"none", nullptr}};
  const std::string text = write_compact(record);
  EXPECT_TRUE(is_compact_form(text));
  EXPECT_FALSE(is_compact_form(std::string("{ ").append(text, 1)));
  EXPECT_FALSE(is_compact_form(std::string(text, 0, text.size() - 1).append(R"(,"score":1})")));
}

}  // namespace
}  // namespace base::json
