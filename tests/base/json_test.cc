#include "base/json.h"

#include <gtest/gtest.h>

namespace base::json {
namespace {

TEST(JsonCompact, WritesNumbersInShortestForm) {
  EXPECT_EQ(write_compact(*parse("[1,1.0,0.1,-2.5,1e21,1e20,1.5e-7,12345678901234567890]")),
            "[1,1.0,0.1,-2.5,1e21,100000000000000000000.0,1.5e-7,12345678901234567890]");
}

}  // namespace
}  // namespace base::json
