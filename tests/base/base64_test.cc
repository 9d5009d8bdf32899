#include "base/base64.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// RFC 4648 section 10, plus the two symbols that differ between alphabets.
const struct {
  std::string_view plain;
  std::string_view encoded;
} kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff", "+/8="},
    {"\xfb\xef\xbe", "++++"},
    {std::string_view("\0\0\0\0", 4), "AAAAAA=="},
};

TEST(Base64, EncodesStandardVectors) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(base64_encode(v.plain), v.encoded);
    EXPECT_EQ(base64_encode(bytes_of(v.plain)), v.encoded);
  }
}

TEST(Base64, DecodesCanonicalText) {
  for (const auto& v : kVectors) {
    auto decoded = base64_decode(v.encoded);
    ASSERT_TRUE(decoded) << v.encoded;
    EXPECT_EQ(*decoded, bytes_of(v.plain)) << v.encoded;
    EXPECT_EQ(base64_decoded_size(v.encoded), v.plain.size()) << v.encoded;
  }
  auto a = base64_decode("QQ==");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, bytes_of("A"));
  auto ab = base64_decode("QUI=");
  ASSERT_TRUE(ab);
  EXPECT_EQ(*ab, bytes_of("AB"));
}

// Only the canonical form of the standard alphabet is accepted.
TEST(Base64, RefusesNonCanonicalText) {
  const std::string_view refused[] = {
      "Z", "Zg", "Zg=", "Zm9vY", "Zm9vYg=",        // length not a multiple of four
      "Zm9v\n", " Zg==", "Zg== ", "Zm 9v", "Zm9v\r\nYmFy",  // whitespace
      "Zm\tv",
      "-_8=", "Zm-v", "Zm_v",                       // URL-safe alphabet
      "Zg==Zg==", "Zm8=Zm9v", "Zm=v", "Zg=a",       // padding before the end
      "====", "Z===", "Zm9v====",                   // too much padding
      "Zm8", "Zm9vYg", "Zm9vYmE",                   // padding left out
      "QR==", "Qf==", "QUJ=", "QUL=",               // leftover bits not zero
      "Zm9v\xc3\xa9==", "Zm9v.AAA", "Zm9v*AAA",     // outside the alphabet
  };
  for (auto text : refused) {
    EXPECT_FALSE(base64_decode(text)) << testing::PrintToString(std::string(text));
  }
  EXPECT_FALSE(base64_decode(std::string_view("Zg=\0", 4)));
  EXPECT_FALSE(base64_decode(std::string_view("AA\0A", 4)));
}

// Every length from 0 to 300, so every tail shape meets every quad count.
TEST(Base64, RoundTripsRandomBytesOfEveryLength) {
  std::mt19937 random(42);
  for (std::size_t length = 0; length <= 300; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(base64_decoded_size(text), length);
    auto back = base64_decode(text);
    ASSERT_TRUE(back) << length;
    EXPECT_EQ(*back, bytes) << length;
  }
}

}  // namespace
}  // namespace base
