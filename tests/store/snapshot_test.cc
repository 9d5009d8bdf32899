#include "store/snapshot.h"

#include <gtest/gtest.h>

#include "store/record_queries.h"
#include "store_test_support.h"

namespace store {
namespace {

using testing::key_of;
using testing::parse;
using testing::put;

class SnapshotTest : public testing::StoreTest {
 protected:
  std::string compact(const SnapshotResult& result) {
    SnapshotResult copy = result;
    return base::json::write_compact(snapshot_to_json(std::move(copy)));
  }
  void insert_raw(std::string_view store, std::string_view id, std::string_view value) {
    exec("INSERT INTO records VALUES('" + std::string(testing::kAccount) + "','" + std::string(store) + "','" +
         key_of(id) + "','" + std::string(value) + "')");
  }
};

TEST_F(SnapshotTest, EmptyAndUnwrittenStores) {
  EXPECT_EQ(compact(*snapshot({})), R"({"generations":{},"records":{}})");
  EXPECT_EQ(compact(*snapshot({"cache", "ai"})), R"({"generations":{"ai":0,"cache":0},"records":{"ai":[],"cache":[]}})");
}

TEST_F(SnapshotTest, ChecksComeFirst) {
  EXPECT_EQ(snapshot({"cache"}, {}, {}, "").error(), StoreError::InvalidIdentity);
  EXPECT_EQ(snapshot({"cache", "Cache"}).error(), StoreError::InvalidStore);
}

TEST_F(SnapshotTest, WholeStoreInKeyOrderAndOtherAccountsHidden) {
  ASSERT_TRUE(commit({{"cache", 0}}, {put("cache", "b"), put("cache", "a"), put("cache", "c")}).has_value());
  ASSERT_TRUE(commit({{"cache", 0}},
                     {Mutation{"cache", key_of("z", "other"), "put", testing::record_of(key_of("z", "other"), {}, "other")}},
                     "other")
                  .has_value());
  auto snap = snapshot({"cache"});
  ASSERT_TRUE(snap.has_value());
  std::vector<std::string> keys;
  for (const auto& record : snap->records.at("cache")) keys.emplace_back(record.at("key").as_string());
  EXPECT_EQ(keys, (std::vector<std::string>{key_of("a"), key_of("b"), key_of("c")}));
}

TEST_F(SnapshotTest, SelectionReadsChosenKeysInListOrder) {
  ASSERT_TRUE(commit({{"outbox", 0}, {"cache", 0}},
                     {put("outbox", "a", {{"resultState", 1}}), put("outbox", "b"), put("cache", "c")})
                  .has_value());
  Selection selection{{"outbox", {key_of("b"), key_of("missing"), key_of("a"), key_of("b")}},
                      {"cache", {}},
                      {"versions", {key_of("ignored", "other")}}};
  // The reduced form applies only to whole stores.
  auto snap = snapshot({"outbox", "cache"}, selection, std::vector<std::string>{"outbox"});
  ASSERT_TRUE(snap.has_value());
  const auto& outbox = snap->records.at("outbox");
  ASSERT_EQ(outbox.size(), 3u);
  EXPECT_EQ(outbox[0].at("key").as_string(), key_of("b"));
  EXPECT_EQ(outbox[1].at("resultState"), 1);
  EXPECT_EQ(outbox[2].at("key").as_string(), key_of("b"));
  EXPECT_TRUE(snap->records.at("cache").empty());
  EXPECT_EQ(snap->generations.at("cache"), 1u);

  Selection foreign{{"outbox", {key_of("a", "other")}}};
  EXPECT_EQ(snapshot({"outbox"}, foreign).error(), StoreError::InvalidRecord);
}

TEST_F(SnapshotTest, ReducedFormsOfOutboxAndBackups) {
  insert_raw("outbox", "o", R"({"a":1,"baseState":2,"resultState":3,"patches":[4],"z":"é"})");
  insert_raw("backups", "b", R"({"document":{"big":1},"keep":true})");
  auto full = snapshot({"outbox", "backups"}, {}, std::vector<std::string>{"versions"});
  EXPECT_EQ(base::json::write_compact(full->records.at("outbox")[0]),
            R"({"a":1,"baseState":2,"resultState":3,"patches":[4],"z":"é"})");
  auto reduced = snapshot({"outbox", "backups"}, {}, std::vector<std::string>{"outbox", "backups"});
  ASSERT_TRUE(reduced.has_value());
  const std::string stored = R"({"a":1,"baseState":2,"resultState":3,"patches":[4],"z":"é"})";
  EXPECT_EQ(base::json::write_compact(reduced->records.at("outbox")[0]),
            R"({"a":1,"z":"é","payloadBytes":)" + std::to_string(stored.size()) + "}");
  EXPECT_EQ(base::json::write_compact(reduced->records.at("backups")[0]), R"({"keep":true})");
}

TEST_F(SnapshotTest, BadStoredTextDependsOnTheForm) {
  insert_raw("outbox", "o", "not json");
  EXPECT_EQ(snapshot({"outbox"}).error(), StoreError::InvalidRecord);
  EXPECT_EQ(snapshot({"outbox"}, {}, std::vector<std::string>{"outbox"}).error(), StoreError::StorageFailed);
}

TEST_F(SnapshotTest, StagedAssetsFollowCommittedOnesInFullListingOnly) {
  insert_raw("assets", "b", R"({"committed":"b"})");
  for (const char* id : {"c", "a", "b"}) {
    exec("INSERT INTO pending_assets VALUES('" + std::string(testing::kAccount) + "','" + key_of(id) +
         "','{\"staged\":\"" + id + "\"}')");
  }
  auto snap = snapshot({"assets"});
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(base::json::write_compact(snap->records.at("assets")),
            R"([{"committed":"b"},{"staged":"a"},{"staged":"c"}])");
  auto selected = snapshot({"assets"}, Selection{{"assets", {key_of("a"), key_of("b")}}});
  EXPECT_EQ(base::json::write_compact(selected->records.at("assets")), R"([{"committed":"b"}])");
}

// The limit counts every record text read, repeats included; exactly the
// limit passes.
TEST_F(SnapshotTest, SizeLimitBoundary) {
  const std::string wrapper = R"({"p":""})";
  const std::size_t half = kMaxSnapshotTextBytes / 2;
  insert_raw("outbox", "o", R"({"p":")" + std::string(half - wrapper.size(), 'x') + R"("})");
  auto twice = snapshot({"outbox", "outbox"});
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->records.size(), 1u);
  EXPECT_EQ(twice->records.at("outbox").size(), 1u);

  insert_raw("cache", "c", "1");
  EXPECT_EQ(snapshot({"outbox", "outbox", "cache"}).error(), StoreError::ReadTooLarge);
  // Staged asset records do not count.
  exec("INSERT INTO pending_assets VALUES('" + std::string(testing::kAccount) + "','" + key_of("s") + "','2')");
  EXPECT_TRUE(snapshot({"outbox", "outbox", "assets"}).has_value());
}

// Numbers come back exactly as stored, down to the last digit of a double.
TEST_F(SnapshotTest, RecordsReadBackUnchanged) {
  base::json::array numbers;
  for (const char* text : {"0.1", "0.30000000000000004", "1.2345678901234567", "9.876543210987654e-300",
                           "2.2250738585072014e-308", "5e-324", "1.7976931348623157e308", "123456789012.34567",
                           "-0.0", "18446744073709551615", "-9223372036854775808"}) {
    numbers.push_back(parse(text));
  }
  ASSERT_TRUE(commit({{"cache", 0}}, {put("cache", "n", {{"numbers", numbers}, {"text", "\u00e4\n\"q\""}})})
                  .has_value());
  const std::string stored = *read_record_text(*store_.connection, testing::kAccount, "cache", key_of("n")).value();
  auto snap = snapshot({"cache"});
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(base::json::write_compact(snap->records.at("cache")[0]), stored);
}

TEST_F(SnapshotTest, CorruptGenerationIsStorageFailed) {
  exec("INSERT INTO generations VALUES('" + std::string(testing::kAccount) + "','cache',1.5)");
  EXPECT_EQ(snapshot({"cache"}).error(), StoreError::StorageFailed);
}

}  // namespace
}  // namespace store
