#include "store/history_maintenance.h"

#include <gtest/gtest.h>

#include "history_test_support.h"
#include "store/record_queries.h"

namespace store {
namespace {

using base::json::object;
using base::json::value;
using testing::key_of;
using testing::now_ms;
using testing::Version;

class MaintenanceTest : public testing::HistoryTest {
 protected:
  // One step's answer without its clock member.
  std::string step() {
    auto result = history("maintain");
    if (!result) return "error: " + std::string(store_error_code(result.error()));
    EXPECT_TRUE(result->at("createdAt").is_uint64() || result->at("createdAt").is_int64());
    EXPECT_GE(result->at("createdAt").to_number<std::int64_t>(), now_ms() - 60'000);
    result->as_object().erase("createdAt");
    return base::json::write_compact(*result);
  }

  std::pair<std::uint64_t, bool> processed_and_done() {
    auto result = history("maintain");
    EXPECT_TRUE(result.has_value());
    return {result->at("processed").to_number<std::uint64_t>(), result->at("done").as_bool()};
  }

  // `count` versions of workspace "ws": version i has revision i and was
  // created at `first_created` + i milliseconds.
  void put_workspace_versions(int count, std::int64_t first_created, std::string workspace = "ws") {
    std::vector<Version> versions;
    for (int i = 0; i < count; ++i) {
      versions.push_back({workspace + testing::numbered("-v", 1000 + i), workspace, first_created + i, i});
    }
    put_versions(versions);
  }

  // Every version of `ids` must still be readable, live or archived, with
  // its original text.
  void expect_all_readable(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
      auto version = history("get", object{{"key", key_of(id)}});
      ASSERT_TRUE(version.has_value()) << id;
      ASSERT_TRUE(version->is_object()) << id;
      EXPECT_EQ(version->at("key").as_string(), key_of(id));
    }
  }
};

TEST_F(MaintenanceTest, NothingToDoStillCreatesTheArchive) {
  put_workspace("ws", 5);
  put_workspace_versions(100, now_ms() - 40 * testing::kDay);
  EXPECT_EQ(step(), R"({"processed":0,"done":true,"rawBytes":0,"compressedBytes":0})");
  EXPECT_TRUE(std::filesystem::exists(data_folder() / "history-archive.sqlite"));
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name IN ('version_order','receipt_payload')"), 2);
}

TEST_F(MaintenanceTest, ReceiptsAreArchivedThenCompactedIn32s) {
  for (int i = 0; i < 40; ++i) {
    const std::string key = key_of(testing::numbered("r", i));
    exec("INSERT INTO records VALUES('acct-1','receipts','" + key + "','{\"key\":" +
         base::json::write_compact(value(key)) + ",\"resultState\":{\"n\":" + std::to_string(i) +
         "},\"patches\":[1]}')");
  }
  exec("INSERT INTO generations VALUES('acct-1','receipts',7)");
  auto first = history("maintain");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->at("processed"), 32);
  EXPECT_EQ(first->at("done"), false);
  EXPECT_GT(first->at("rawBytes").to_number<std::uint64_t>(), first->at("compressedBytes").to_number<std::uint64_t>() / 4);
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{8, true}));
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{0, true}));

  EXPECT_EQ(archived_count("receipts"), 40);
  EXPECT_EQ(count("SELECT count(*) FROM records WHERE store='receipts' AND value LIKE '%resultStateSha256%' AND "
                  "value NOT LIKE '%resultState\"%' AND value NOT LIKE '%patches%'"),
            40);
  EXPECT_EQ(count("SELECT generation FROM generations WHERE store='receipts'"), 47);
  // The compacted receipt still matches its state.
  EXPECT_EQ(*history("receiptMatch", object{{"key", key_of("r3")}, {"state", object{{"n", 3}}}}), value(true));
}

// Old versions beyond the newest 100 go, except the current revision.
TEST_F(MaintenanceTest, OldVersionsBeyondTheNewestHundredGoExceptTheCurrent) {
  put_workspace("ws", 0);  // the current revision is the oldest version
  put_workspace_versions(150, now_ms() - 40 * testing::kDay);
  std::vector<std::string> ids;
  for (int i = 0; i < 150; ++i) ids.push_back(testing::numbered("ws-v", 1000 + i));
  const std::int64_t generation = count("SELECT generation FROM generations WHERE store='versions'");

  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{32, false}));
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{17, true}));
  EXPECT_EQ(live_count("versions"), 101);
  EXPECT_EQ(archived_count("versions"), 49);
  EXPECT_EQ(count("SELECT count(*) FROM records WHERE key='" + key_of("ws-v1000") + "'"), 1);
  EXPECT_EQ(count("SELECT generation FROM generations WHERE store='versions'"), generation + 49);
  expect_all_readable(ids);
  // A page lists the archived versions after the live ones.
  auto page = history("page", object{{"workspaceId", "ws"}, {"limit", 100},
                                     {"before", object{{"createdAt", 0x7fffffffffffffff}}}});
  EXPECT_EQ(page->at("rows").as_array().size(), 100u);
}

// Recent versions beyond the 100 newest go when a newer one of the same day
// stays.
TEST_F(MaintenanceTest, RecentVersionsOfOneDayKeepTheNewestHundred) {
  const std::int64_t yesterday = (now_ms() / testing::kDay - 1) * testing::kDay + 1000;
  put_workspace("ws", 149);  // the current revision is the newest
  put_workspace_versions(150, yesterday);
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{32, false}));
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{18, true}));
  EXPECT_EQ(live_count("versions"), 100);
  EXPECT_EQ(count("SELECT count(*) FROM records WHERE key='" + key_of("ws-v1149") + "'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM records WHERE key='" + key_of("ws-v1050") + "'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM records WHERE key='" + key_of("ws-v1049") + "'"), 0);
}

TEST_F(MaintenanceTest, BusyOrTrashedWorkspacesAreNeverScanned) {
  const std::int64_t old = now_ms() - 40 * testing::kDay;
  for (const char* workspace : {"pending", "conflicted", "trashed", "resolved", "free"}) {
    put_workspace(workspace, -1);
    put_workspace_versions(101, old, workspace);
  }
  put_records("outbox", {testing::put("outbox", "o1", {{"workspaceId", "pending"}})});
  put_records("conflicts", {testing::put("conflicts", "c1", {{"workspaceId", "conflicted"}}),
                            testing::put("conflicts", "c2", {{"workspaceId", "resolved"}, {"resolvedAt", 5}})});
  put_records("workspaces",
              {testing::put("workspaces", "__library__",
                            {{"workspaceId", "library"},
                             {"localRevision", 0},
                             {"state", object{{"spaces", base::json::array{object{{"id", "trashed"}, {"trashedAt", 9}},
                                                                          object{{"id", "free"}, {"trashedAt", 0}},
                                                                          object{{"id", "resolved"},
                                                                                 {"trashedAt", 1.5}}}}}}})});
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{2, true}));
  EXPECT_EQ(count("SELECT count(*) FROM records WHERE store='versions' AND key IN ('" + key_of("free-v1000") +
                  "','" + key_of("resolved-v1000") + "')"),
            0);
  EXPECT_EQ(live_count("versions"), 5 * 101 - 2);
}

// A version archived earlier and written again live with other content is
// never deleted on the strength of the old copy.
TEST_F(MaintenanceTest, RewrittenVersionStopsTheStepUntouched) {
  const std::int64_t old = now_ms() - 40 * testing::kDay;
  put_workspace("ws", -1);
  put_workspace_versions(101, old);
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{1, true}));
  const Version again{"ws-v1000", "ws", old, 0, {{"edited", true}}};
  put_versions({again});
  const std::string before = *read_record_text(*store_.connection, testing::kAccount, "versions", key_of("ws-v1000"))
                                  .value();
  EXPECT_EQ(step(), "error: asset_integrity");
  EXPECT_EQ(*read_record_text(*store_.connection, testing::kAccount, "versions", key_of("ws-v1000")).value(), before);
}

TEST_F(MaintenanceTest, DataThatStopsEveryStep) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* answer;
  };
  const Case cases[] = {
      {"workspace without id", [&] { put_records("workspaces", {testing::put("workspaces", "w", {})}); },
       "error: storage_failed"},
      {"outbox workspace id a number",
       [&] { put_records("outbox", {testing::put("outbox", "o", {{"workspaceId", 5}})}); }, "error: storage_failed"},
      {"library not JSON",
       [&] { exec("INSERT INTO records VALUES('acct-1','workspaces','[\"acct-1\",\"__library__\"]','{')"); },
       "error: invalid_record"},
      {"version time not an integer",
       [&] {
         put_workspace("ws", -1);
         put_versions({{"v", "ws", 1, 1, {{"createdAt", "soon"}}}});
       },
       "error: storage_failed"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM records; DELETE FROM generations;");
    c.setup();
    EXPECT_EQ(step(), c.answer) << c.name;
  }
}

}  // namespace
}  // namespace store
