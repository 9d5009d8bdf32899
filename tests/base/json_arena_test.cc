// The arena that holds the tree of one parsed text.
#include "base/json_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"

namespace base::json {
namespace {

// Before sealing, memory comes from the arena's blocks: aligned, apart, and
// given back only with the arena. After it, from the heap, and freed when
// given back (a sanitizer build checks both the sizes and the frees).
TEST(ParseArena, ServesTheReadingThenTheHeap) {
  auto [storage, arena] = ParseArena::create(/*text_size=*/100);
  std::vector<std::pair<char*, std::size_t>> taken;
  std::mt19937 random(3);
  for (int i = 0; i < 5000; ++i) {
    const std::size_t size = random() % 3 == 0 ? random() % 5000 : random() % 64;
    const std::size_t alignment = std::size_t{1} << (random() % 5);
    auto* p = static_cast<char*>(storage->allocate(size, alignment));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
    std::memset(p, 0xab, size);
    taken.emplace_back(p, size);
  }
  std::sort(taken.begin(), taken.end());
  for (std::size_t i = 1; i < taken.size(); ++i) {
    ASSERT_LE(taken[i - 1].first + taken[i - 1].second, taken[i].first) << "overlapping allocations";
  }
  for (const auto& [p, size] : taken) storage->deallocate(p, size, 1);

  arena->seal();
  for (std::size_t size : {1, 24, 4096, 100000}) {
    void* p = storage->allocate(size, 16);
    std::memset(p, 0xcd, size);
    storage->deallocate(p, size, 16);
  }
}

// A parsed tree behaves as any value: edited and copied on several threads
// at once, each edit taking and freeing its own memory.
TEST(ParseArena, ParsedValuesMayBeEditedOnAnyThread) {
  auto parsed = parse(R"({"list":[1,2,3],"name":"a name long enough to leave the small-string buffer"})");
  ASSERT_TRUE(parsed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([copy = *parsed, t]() mutable {
      for (int i = 0; i < 2000; ++i) {
        copy.as_object()["name"] = std::string(100 + i % 50, static_cast<char>('a' + t));
        copy.as_object()["list"].as_array().emplace_back(i);
        if (i % 100 == 0) copy.as_object()["list"].as_array().clear();
      }
      EXPECT_EQ(copy.at("name").as_string().front(), 'a' + t);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(write_compact(*parsed),
            R"({"list":[1,2,3],"name":"a name long enough to leave the small-string buffer"})");
}

}  // namespace
}  // namespace base::json
