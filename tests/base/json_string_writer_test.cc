#include "base/json_string_writer.h"

#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/utf8.h"

namespace base::json {
namespace {

std::string written(std::string_view text, std::string before = "") {
  append_string_lossy(before, text);
  return before;
}

// Escapes exactly as the compact writer does; ill-formed UTF-8 becomes
// U+FFFD as utf8_lossy() has it.
TEST(JsonStringWriter, EscapesAndReplacesLikeTheCompactWriter) {
  const struct {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"\\/\b\t\n\f\r", R"("\"\\/\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80\""},
      {"a\xffz", "\"a\xef\xbf\xbdz\""},
      {"\xe2\x9c", "\"\xef\xbf\xbd\""},
      {"\xe2\x9c" "A", "\"\xef\xbf\xbd" "A\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.text), c.json) << c.text;
  EXPECT_EQ(written("x", "[true,"), R"([true,"x")");
}

// Long texts cross the writer's chunks (with escapes and sequences split at
// their edges): the result is the compact writer's, after utf8_lossy().
TEST(JsonStringWriter, LongTextsMatchTheCompactWriter) {
  std::mt19937 random(5);
  const std::string_view pieces[] = {"abcdefgh", "\"", "\\", "\n", "\x01", "\xc3\xa4", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
                                     "\xff", "\xe2\x9c", " "};
  for (std::size_t size : {4095u, 4096u, 4097u, 70000u, 1u << 20}) {
    std::string text;
    while (text.size() < size) {
      // Mostly plain runs, so that the word-at-a-time path is taken too.
      text.append(random() % 4 == 0 ? pieces[random() % std::size(pieces)] : pieces[0]);
    }
    text.resize(size);
    EXPECT_EQ(written(text), write_compact(value(utf8_lossy(text)))) << size;
  }
  const std::string quotes(10000, '"');
  EXPECT_EQ(written(quotes), write_compact(value(quotes)));
}

// Base64 content as a string value: the text base64_encode() gives.
TEST(JsonStringWriter, Base64StringValues) {
  for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 1000u, 1u << 20}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    EXPECT_EQ(base64_string_value(bytes), value(base64_encode(bytes))) << size;
  }
}

}  // namespace
}  // namespace base::json
