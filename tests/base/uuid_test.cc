/*
 * Tests uuid_v4 and is_uuid_v4 against each other: generated ids must match the fixed text layout
 * and pass the checker, many ids must differ and vary at every random position, and hand-written
 * strings check which texts the checker accepts and which it refuses.
 */
#include "base/uuid.h"

#include <array>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace base {
namespace {

// 36 lowercase characters in 8-4-4-4-12 groups, version 4, RFC 4122 variant.
TEST(Uuid, HasVersion4Form) {
  // A hundred ids, so that a layout rule which holds only by chance for some random values is
  // likely to show.
  for (int i = 0; i < 100; ++i) {
    const std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t k = 0; k < id.size(); ++k) {
      // Hyphens close the groups of 8, 4, 4 and 4 digits: 8, then 8+1+4 = 13, 18 and 23.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-') << id;
      } else {
        EXPECT_NE(std::string_view("0123456789abcdef").find(id[k]), std::string_view::npos) << id;
      }
    }
    // Index 14 is the first digit of the third group (8+1+4+1), which holds the version.
    EXPECT_EQ(id[14], '4') << id;
    // Index 19 opens the fourth group; its top two bits are 10, so only 8, 9, a or b can appear.
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    EXPECT_TRUE(is_uuid_v4(id)) << id;
  }
}

// Ten thousand ids are distinct, and every random digit position varies
// (the variant digit takes all four of its values).
TEST(Uuid, IsRandom) {
  std::set<std::string> seen;
  // One set per position collects every character seen there across all ids.
  std::array<std::set<char>, 36> digits_at;
  for (int i = 0; i < 10'000; ++i) {
    const std::string id = uuid_v4();
    // insert answers false for a repeated id, so any duplicate fails the test.
    EXPECT_TRUE(seen.insert(id).second) << id;
    for (std::size_t k = 0; k < id.size(); ++k) digits_at[k].insert(id[k]);
  }
  for (std::size_t k = 0; k < 36; ++k) {
    // Hyphen positions and the version digit are fixed, so each must show exactly one character.
    if (k == 8 || k == 13 || k == 18 || k == 23 || k == 14) {
      EXPECT_EQ(digits_at[k].size(), 1u) << k;
    } else if (k == 19) {
      EXPECT_EQ(digits_at[k], (std::set<char>{'8', '9', 'a', 'b'}));
    } else {
      // Every other position is fully random and, over ten thousand ids, should show all 16 hex
      // digits.
      EXPECT_EQ(digits_at[k].size(), 16u) << k;
    }
  }
}

TEST(Uuid, RecognisesVersion4Text) {
  EXPECT_TRUE(is_uuid_v4("123e4567-e89b-42d3-a456-426614174000"));
  EXPECT_TRUE(is_uuid_v4("00000000-0000-4000-8000-000000000000"));
  EXPECT_TRUE(is_uuid_v4("ffffffff-ffff-4fff-bfff-ffffffffffff"));
  const std::string_view refused[] = {
      "",
      "123e4567-e89b-42d3-a456-42661417400",     // short
      "123e4567-e89b-42d3-a456-4266141740000",   // long
      "123E4567-E89B-42D3-A456-426614174000",    // uppercase
      "123e4567-e89b-12d3-a456-426614174000",    // version 1
      "123e4567-e89b-52d3-a456-426614174000",    // version 5
      "123e4567-e89b-42d3-c456-426614174000",    // variant bits 11
      "123e4567-e89b-42d3-7456-426614174000",    // variant bits 0
      "123e4567e89b-42d3-a456-4266141740000",    // hyphen moved
      "123e4567-e89b-42d3-a456_426614174000",    // other separator
      "{23e4567-e89b-42d3-a456-42661417400}",
      "123e4567-e89b-42d3-a456-42661417400g",
      "123e4567-e89b-42d3-a456-42661417400 ",
  };
  // Each refused text differs from a valid id in a single rule (length, case, version, variant,
  // separator or alphabet).
  for (auto text : refused) EXPECT_FALSE(is_uuid_v4(text)) << text;
}

}  // namespace
}  // namespace base
