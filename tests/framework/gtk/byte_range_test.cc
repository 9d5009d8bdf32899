#include "framework/gtk/byte_range.h"

#include <gtest/gtest.h>

namespace framework::gtk {
namespace {

using Kind = ByteRange::Kind;

struct RangeCase {
  const char* header;  // null: no Range header
  std::uint64_t size;
  Kind kind;
  std::uint64_t first;
  std::uint64_t length;
};

// Every form a media element sends, the unsatisfiable ones, and the malformed
// ones, which HTTP lets a server ignore by sending the whole file.
TEST(ByteRangeTest, InterpretsTheRangeHeader) {
  const RangeCase cases[] = {
      {nullptr, 100, Kind::kWhole, 0, 100},
      {"bytes=0-9", 100, Kind::kPartial, 0, 10},
      {"bytes=0-", 100, Kind::kPartial, 0, 100},
      {"bytes=90-", 100, Kind::kPartial, 90, 10},
      {"bytes=99-99", 100, Kind::kPartial, 99, 1},
      {"bytes=50-1000", 100, Kind::kPartial, 50, 50},
      {"bytes=-10", 100, Kind::kPartial, 90, 10},
      {"bytes=-200", 100, Kind::kPartial, 0, 100},
      {"  bytes=10-19  ", 100, Kind::kPartial, 10, 10},
      {"bytes=100-", 100, Kind::kUnsatisfiable, 0, 0},
      {"bytes=18446744073709551615-", 100, Kind::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::kUnsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::kUnsatisfiable, 0, 0},
      {"bytes=5-3", 100, Kind::kWhole, 0, 100},
      {"bytes=0-1,5-6", 100, Kind::kWhole, 0, 100},
      {"items=0-1", 100, Kind::kWhole, 0, 100},
      {"bytes=x-1", 100, Kind::kWhole, 0, 100},
      {"bytes=1", 100, Kind::kWhole, 0, 100},
      {"bytes=99999999999999999999-", 100, Kind::kWhole, 0, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header ? c.header : "(none)");
    auto header = c.header ? std::optional<std::string_view>(c.header) : std::nullopt;
    const ByteRange range = parse_byte_range(header, c.size);
    EXPECT_EQ(range.kind, c.kind);
    if (range.kind != Kind::kUnsatisfiable) {
      EXPECT_EQ(range.first, c.first);
      EXPECT_EQ(range.length, c.length);
    }
  }
}

}  // namespace
}  // namespace framework::gtk
