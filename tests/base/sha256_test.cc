/*
 * Checks the SHA-256 routines against published vectors, then checks that every way of feeding
 * data gives the same digest: one-shot over text or bytes, the raw digest passed to to_hex, and
 * incremental updates. The incremental cases cover odd piece sizes, moving a hash mid-stream and
 * copying one that goes on separately. The last tests cover lowercase hex output and
 * is_lower_hex_digest, which accepts exactly 64 lowercase hex characters.
 */
#include "base/sha256.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

// Views the characters as bytes without copying, so the span is valid only while s is.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Published test vectors, one-shot and through the incremental interface.
TEST(Sha256, MatchesKnownVectors) {
  const struct {
    std::string input;
    std::string_view digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size();
    EXPECT_EQ(sha256_hex(bytes_of(c.input)), c.digest);
    EXPECT_EQ(to_hex(sha256(bytes_of(c.input))), c.digest);
    Sha256 incremental;
    incremental.update(c.input);
    EXPECT_EQ(incremental.finish_hex(), c.digest);
  }
}

// Feeding the data in pieces of odd sizes, across block boundaries, gives
// the one-shot digest.
TEST(Sha256, IncrementalPiecesEqualOneShot) {
  std::mt19937 random(7);
  // 100,003 is not a multiple of 64, so every piece size ends on a partial block.
  std::string data(100'003, '\0');
  for (auto& c : data) c = static_cast<char>(random());
  const std::string expected = sha256_hex(data);
  // Pieces of 55 to 65 bytes cover the edge where padding and the length still fit in the current
  // 64-byte block and where a piece fills a block exactly.
  const std::size_t piece_sizes[] = {1, 3, 7, 55, 56, 63, 64, 65, 127, 1000, 4097};
  for (std::size_t piece : piece_sizes) {
    Sha256 hash;
    for (std::size_t offset = 0; offset < data.size(); offset += piece) {
      // substr clamps at the end, so the last piece is shorter. With pieces of 7, it is 100,003 -
      // 7 * 14,286 = 1 byte.
      hash.update(std::string_view(data).substr(offset, piece));
    }
    EXPECT_EQ(hash.finish_hex(), expected) << "pieces of " << piece;
  }
  // Empty updates change nothing; a moved-to hash carries on.
  Sha256 first;
  first.update(std::string_view(data).substr(0, 500));
  first.update(std::string_view());
  // The move comes after 500 = 7 * 64 + 52 bytes, so the buffered partial block must move with the
  // hash.
  Sha256 moved(std::move(first));
  moved.update(bytes_of(std::string_view(data).substr(500)));
  EXPECT_EQ(moved.finish_hex(), expected);
}

// A copy carries on from the state it was taken at; after that, neither
// computation sees what the other is fed.
TEST(Sha256, CopyGoesOnIndependently) {
  const std::string head(1000, 'h');
  Sha256 original;
  original.update(head);
  // Copied after 1000 = 15 * 64 + 40 bytes, so the twin also needs the 40 buffered bytes.
  Sha256 twin = original.copy();
  twin.update(std::string_view("twin"));
  original.update(std::string_view("original"));
  EXPECT_EQ(twin.finish_hex(), sha256_hex(head + "twin"));
  EXPECT_EQ(original.finish_hex(), sha256_hex(head + "original"));
}

TEST(Sha256, WritesLowercaseHex) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x09, 0x0a, 0xab, 0xcd, 0xef, 0xf0, 0xff};
  EXPECT_EQ(to_hex(bytes), "00090aabcdeff0ff");
  EXPECT_EQ(to_hex({}), "");
}

TEST(Sha256, RecognisesLowercaseHexDigests) {
  const std::string valid = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_TRUE(is_lower_hex_digest(valid));
  EXPECT_TRUE(is_lower_hex_digest(std::string(64, '0')));
  EXPECT_TRUE(is_lower_hex_digest(std::string(64, 'f')));
  // The NUL entry and the last entry are both 64 bytes long, so only the per-character check can
  // refuse them.
  const std::string refused[] = {
      "",
      valid.substr(0, 63),
      valid + "0",
      "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85A",
      "g3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      " 3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85\n",
      std::string("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85\0", 64),
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b8\xc3\xa9",
  };
  for (const auto& text : refused) EXPECT_FALSE(is_lower_hex_digest(text)) << text;
}

}  // namespace
}  // namespace base
