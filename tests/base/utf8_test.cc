#include "base/utf8.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string replacements(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(kReplacement);
  return out;
}

// An independent check written from the definition of UTF-8: decode each
// sequence by its lead byte's length, then refuse overlong forms,
// surrogates and code points above U+10FFFF.
bool reference_is_valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    std::size_t length;
    std::uint32_t cp;
    if (b0 < 0x80) {
      length = 1, cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      length = 2, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      length = 3, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      length = 4, cp = b0 & 0x07;
    } else {
      return false;
    }
    if (i + length > s.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<std::uint8_t>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

TEST(Utf8, ValidatesWellFormedness) {
  const struct {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII", true},
      {std::string_view("nul\0inside", 10), true},
      {"\x7f", true},
      {"\xc2\x80", true},              // U+0080, smallest two-byte form
      {"\xdf\xbf", true},              // U+07FF
      {"\xe0\xa0\x80", true},          // U+0800, smallest three-byte form
      {"\xed\x9f\xbf", true},          // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},          // U+E000, just above them
      {"\xef\xbf\xbf", true},          // U+FFFF
      {"\xf0\x90\x80\x80", true},      // U+10000, smallest four-byte form
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF, the last code point
      {"é中😀", true},
      {"\x80", false},                 // continuation without a lead
      {"\xbf", false},
      {"\xc0\x80", false},             // overlong NUL
      {"\xc1\xbf", false},             // overlong U+007F
      {"\xe0\x80\x80", false},         // overlong three-byte
      {"\xe0\x9f\xbf", false},         // overlong U+07FF
      {"\xf0\x80\x80\x80", false},     // overlong four-byte
      {"\xf0\x8f\xbf\xbf", false},     // overlong U+FFFF
      {"\xed\xa0\x80", false},         // U+D800
      {"\xed\xbf\xbf", false},         // U+DFFF
      {"\xed\xa0\x80\xed\xb0\x80", false},  // an encoded surrogate pair
      {"\xf4\x90\x80\x80", false},     // U+110000
      {"\xf5\x80\x80\x80", false},
      {"\xf8\x88\x80\x80\x80", false}, // five-byte form
      {"\xfe", false},
      {"\xff", false},
      {"\xc2", false},                 // truncated at the end
      {"\xe0\xa0", false},
      {"\xf0\x90\x80", false},
      {"a\xe2\x82", false},
      {"\xe2\x82" "a", false},         // truncated before ASCII
      {"\xc2\xc2\x80", false},         // truncated before another lead
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(reference_is_valid(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
  }
}

// Random byte strings rich in lead and continuation bytes: the validator
// agrees with the reference, and lossy decoding yields valid text that
// equals the input exactly when the input was valid.
TEST(Utf8, AgreesWithReferenceOnRandomBytes) {
  std::mt19937 random(11);
  const std::uint8_t interesting[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
                                      0xdf, 0xe0, 0xe1, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xff};
  for (int round = 0; round < 50'000; ++round) {
    std::string bytes(random() % 8, '\0');
    for (auto& b : bytes) b = static_cast<char>(interesting[random() % std::size(interesting)]);
    const bool valid = reference_is_valid(bytes);
    ASSERT_EQ(is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
    const std::string lossy = utf8_lossy(bytes);
    ASSERT_TRUE(is_valid_utf8(lossy)) << testing::PrintToString(bytes);
    if (valid) {
      ASSERT_EQ(lossy, bytes);
    }
  }
}

// Long texts, read sixteen bytes at a time where they are ASCII: one bad
// byte at any place, in any run, is still found.
TEST(Utf8, FindsOneBadByteAnywhereInALongText) {
  const std::string ascii(70, 'a');
  EXPECT_TRUE(is_valid_utf8(ascii));
  for (std::size_t at = 0; at < ascii.size(); ++at) {
    for (std::string_view bad : {"\xff", "\x80", "\xc3", "\xed\xa0\x80"}) {
      std::string text = ascii;
      text.replace(at, 1, bad);
      ASSERT_FALSE(is_valid_utf8(text)) << at;
    }
    std::string good = ascii;
    good.replace(at, 1, "\xe4\xb8\xad");
    ASSERT_TRUE(is_valid_utf8(good)) << at;
  }
}

// The UTF-16 length is that of the decoded characters, two for those above
// U+FFFF, however the text falls into eight-byte words.
TEST(Utf8, Utf16LengthCountsUnits) {
  const struct {
    std::string_view text;
    std::size_t units;
  } cases[] = {
      {"", 0}, {"abc", 3}, {"\xc3\xa9", 1}, {"\xe4\xb8\xad", 1}, {"\xf0\x9f\x98\x80", 2}, {"a\xf4\x8f\xbf\xbf", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << testing::PrintToString(c.text);

  std::mt19937 random(3);
  const std::pair<std::string_view, std::size_t> pieces[] = {
      {"a", 1}, {"\xc3\xa9", 1}, {"\xe4\xb8\xad", 1}, {"\xf0\x9f\x98\x80", 2}, {"\x7f", 1}};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    std::size_t units = 0;
    for (int n = static_cast<int>(random() % 40); n > 0; --n) {
      const auto& [piece, length] = pieces[random() % std::size(pieces)];
      text.append(piece);
      units += length;
    }
    ASSERT_EQ(utf16_length(text), units) << testing::PrintToString(text);
  }
}

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD: the
// examples of the Unicode Standard, chapter 3 ("U+FFFD Substitution of
// Maximal Subparts"), and a few more.
TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  const std::string r = std::string(kReplacement);
  const struct {
    std::string_view bytes;
    std::string expected;
  } cases[] = {
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", replacements(8) + "A"},  // non-shortest forms
      {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", replacements(8) + "A"},  // surrogates
      {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", replacements(5) + "A" + r + r + "B"},  // out of range
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", replacements(4) + "A"},  // truncated sequences
      {"\xF0\x80\x80", replacements(3)},  // F0 may not be followed by 80: three subparts
      {"\xF1\x80\x80", replacements(1)},  // a valid prefix cut short: one subpart
      {"\xF4\x8F\xBF", replacements(1)},
      {"\xF4\x90", replacements(2)},
      {"ok \xC3\xA9 \xFF end", "ok é " + r + " end"},
      {"é中😀", "é中😀"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace base
