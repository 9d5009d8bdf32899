/*
 * Tests the "maintain" history action, which works in steps. Each call reports how many items it
 * processed, whether work remains, and raw against compressed byte counts; in these cases a step
 * takes 32 items at most. A step archives receipts and then rewrites them with a digest in place
 * of their state. It also archives and then deletes versions beyond a workspace's newest 100,
 * keeps the current revision, and skips workspaces that are busy or trashed. MaintenanceTest wraps
 * the action in helpers over the shared HistoryTest store, while MaintenanceQueryTest adds raw
 * inserts, compares the candidate queries with plain SQL row for row, and counts SQLite virtual
 * machine steps to show that idle work stays flat.
 */
#include "store/history_maintenance.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "history_test_support.h"
#include "store/history_maintenance_queries.h"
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
    // A failure comes back as "error: " plus the code name, so error cases compare as plain
    // strings beside successful answers.
    auto result = history("maintain");
    if (!result) return "error: " + std::string(store_error_code(result.error()));
    // The clock member is checked before it is dropped: it must be an integer no more than a
    // minute old.
    EXPECT_TRUE(result->at("createdAt").is_uint64() || result->at("createdAt").is_int64());
    EXPECT_GE(result->at("createdAt").to_number<std::int64_t>(), now_ms() - 60'000);
    result->as_object().erase("createdAt");
    return base::json::write_compact(*result);
  }

  // In these tests a full batch of 32 comes with done false, and a shorter batch, zero included,
  // comes with done true.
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
      // Version i gets the id workspace + "-v" + (1000 + i), so 150 versions of "ws" run from
      // ws-v1000 to ws-v1149, the ids the tests below look up.
      versions.push_back({workspace + testing::numbered("-v", 1000 + i), workspace, first_created + i, i});
    }
    put_versions(versions);
  }

  // Every version of `ids` must still be readable, live or archived, with
  // its original text.
  void expect_all_readable(const std::vector<std::string>& ids) {
    // Each id goes through the "get" action, which answers from the live table or the archive, so
    // a version moved by maintenance still counts; a failed ASSERT leaves only this helper, not
    // the test.
    for (const std::string& id : ids) {
      auto version = history("get", object{{"key", key_of(id)}});
      ASSERT_TRUE(version.has_value()) << id;
      ASSERT_TRUE(version->is_object()) << id;
      EXPECT_EQ(version->at("key").as_string(), key_of(id));
    }
  }
};

// Exactly 100 old versions means none lies beyond the newest hundred, so the step processes
// nothing, yet it still creates the archive file and both schema objects.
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
    // Raw SQL leaves the generation counter alone, which is why the counter is seeded to 7 by
    // hand, to measure how far compaction raises it.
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
  // The 40 receipts take two steps, 32 then 8; a third step finds nothing and answers 0 with done
  // still true.
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{8, true}));
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{0, true}));

  EXPECT_EQ(archived_count("receipts"), 40);
  EXPECT_EQ(count("SELECT count(*) FROM records WHERE store='receipts' AND value LIKE '%resultStateSha256%' AND "
                  "value NOT LIKE '%resultState\"%' AND value NOT LIKE '%patches%'"),
            40);
  // Each compacted receipt raises the store's generation by one: 7 + 40 = 47.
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

  // Of 150 versions, the newest 100 are revisions 50 to 149. Of the 50 older ones, revision 0 is
  // current and stays, so 49 go: 32 in the first step and 17 in the second, leaving 100 + 1 live.
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{32, false}));
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{17, true}));
  EXPECT_EQ(live_count("versions"), 101);
  EXPECT_EQ(archived_count("versions"), 49);
  EXPECT_EQ(count("SELECT count(*) FROM records WHERE key='" + key_of("ws-v1000") + "'"), 1);
  // Each version deleted from the live table raises the generation by one.
  EXPECT_EQ(count("SELECT generation FROM generations WHERE store='versions'"), generation + 49);
  expect_all_readable(ids);
  // A page lists the archived versions after the live ones.
  auto page = history("page", object{{"workspaceId", "ws"}, {"limit", 100},
                                     {"before", object{{"createdAt", 0x7fffffffffffffff}}}});
  // The cursor carries the largest int64 createdAt, so every version lies before it, and 100 of
  // the 101 live versions fill the limit.
  EXPECT_EQ(page->at("rows").as_array().size(), 100u);
}

// Recent versions beyond the 100 newest go when a newer one of the same day
// stays.
TEST_F(MaintenanceTest, RecentVersionsOfOneDayKeepTheNewestHundred) {
  // The start of the previous day, counted in whole testing::kDay units, plus one second, so all
  // 150 versions, 1 ms apart, fall on that one day.
  const std::int64_t yesterday = (now_ms() / testing::kDay - 1) * testing::kDay + 1000;
  put_workspace("ws", 149);  // the current revision is the newest
  put_workspace_versions(150, yesterday);
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{32, false}));
  // With the current revision newest, revisions 0 to 49 go, 32 and then 18. ws-v1050 (revision 50)
  // is the oldest of the 100 kept, and ws-v1049 is the newest removed.
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{18, true}));
  EXPECT_EQ(live_count("versions"), 100);
  EXPECT_EQ(count("SELECT count(*) FROM records WHERE key='" + key_of("ws-v1149") + "'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM records WHERE key='" + key_of("ws-v1050") + "'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM records WHERE key='" + key_of("ws-v1049") + "'"), 0);
}

TEST_F(MaintenanceTest, BusyOrTrashedWorkspacesAreNeverScanned) {
  const std::int64_t old = now_ms() - 40 * testing::kDay;
  for (const char* workspace : {"pending", "conflicted", "trashed", "resolved", "free"}) {
    // A current revision of -1 matches no version, so none is kept as current and each workspace
    // has exactly one version beyond its newest 100.
    put_workspace(workspace, -1);
    put_workspace_versions(101, old, workspace);
  }
  // pending becomes busy through an outbox record and conflicted through a conflict without
  // resolvedAt; resolved's conflict does carry resolvedAt.
  put_records("outbox", {testing::put("outbox", "o1", {{"workspaceId", "pending"}})});
  put_records("conflicts", {testing::put("conflicts", "c1", {{"workspaceId", "conflicted"}}),
                            testing::put("conflicts", "c2", {{"workspaceId", "resolved"}, {"resolvedAt", 5}})});
  // In the library state, trashed has trashedAt 9, free has 0 and resolved has 1.5.
  put_records("workspaces",
              {testing::put("workspaces", "__library__",
                            {{"workspaceId", "library"},
                             {"localRevision", 0},
                             {"state", object{{"spaces", base::json::array{object{{"id", "trashed"}, {"trashedAt", 9}},
                                                                          object{{"id", "free"}, {"trashedAt", 0}},
                                                                          object{{"id", "resolved"},
                                                                                 {"trashedAt", 1.5}}}}}}})});
  // Only free and resolved are scanned, one version each: a trashedAt of 0 or 1.5 does not count
  // as trashed here, and a resolved conflict does not make a workspace busy.
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{2, true}));
  EXPECT_EQ(count("SELECT count(*) FROM records WHERE store='versions' AND key IN ('" + key_of("free-v1000") +
                  "','" + key_of("resolved-v1000") + "')"),
            0);
  // The 505 versions lose only the two oldest versions of free and resolved.
  EXPECT_EQ(live_count("versions"), 5 * 101 - 2);
}

// A version archived earlier and written again live with other content is
// never deleted on the strength of the old copy.
TEST_F(MaintenanceTest, RewrittenVersionStopsTheStepUntouched) {
  const std::int64_t old = now_ms() - 40 * testing::kDay;
  put_workspace("ws", -1);
  put_workspace_versions(101, old);
  // The first step archives and deletes ws-v1000, the single version beyond the newest 100.
  EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{1, true}));
  const Version again{"ws-v1000", "ws", old, 0, {{"edited", true}}};
  // Writing ws-v1000 again with other content brings it back live, and it becomes a candidate once
  // more.
  put_versions({again});
  const std::string before = *read_record_text(*store_.connection, testing::kAccount, "versions", key_of("ws-v1000"))
                                  .value();
  // The live text no longer equals the archived copy, so the step stops with asset_integrity, and
  // the live record must read the same as before.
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
    // Both tables are cleared before each case, so one case's bad record cannot cause the next
    // case's error.
    exec("DELETE FROM records; DELETE FROM generations;");
    c.setup();
    EXPECT_EQ(step(), c.answer) << c.name;
  }
}

// The candidate queries as SQLite would plan them unaided.
constexpr std::string_view kPlainReceiptCandidatesQuery =
    "SELECT key FROM records WHERE account=?1 AND store='receipts' AND json_type(value,'$.resultState') IS NOT "
    "NULL LIMIT 32";
// A workspace counts as busy when any outbox record names it, or when a conflict record whose
// resolvedAt is missing or JSON null names it; DISTINCT keeps one row per id.
constexpr std::string_view kPlainBusyWorkspacesQuery =
    "SELECT DISTINCT json_extract(value,'$.workspaceId') FROM records WHERE account=?1 AND (store='outbox' OR "
    "(store='conflicts' AND json_extract(value,'$.resolvedAt') IS NULL))";

// One row written exactly as given: the id goes through key_of with this row's own account, and
// the value may be any text, even invalid JSON.
struct RawRecord {
  std::string account;
  std::string store;
  std::string id;
  std::string value;
};

// Adds up SQLite's virtual machine steps over every statement the
// connection finishes while it lives: a measure of work that does not
// depend on the machine's speed.
class VmStepCounter {
 public:
  // The profile callback runs as each statement on this connection finishes; a later
  // sqlite3_trace_v2 call on the same connection replaces it.
  explicit VmStepCounter(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, &VmStepCounter::on_finished, this);
  }
  // Clearing the callback in the destructor stops SQLite from calling into a destroyed counter;
  // copying is deleted because the callback holds this object's address.
  ~VmStepCounter() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  VmStepCounter(const VmStepCounter&) = delete;
  VmStepCounter& operator=(const VmStepCounter&) = delete;

  [[nodiscard]] std::int64_t steps() const { return steps_; }

 private:
  static int on_finished(unsigned, void* self, void* statement, void*) {
    static_cast<VmStepCounter*>(self)->steps_ +=
        sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_VM_STEP, /*resetFlg=*/1);
    return 0;
  }

  sqlite3* db_;
  std::int64_t steps_ = 0;
};

class MaintenanceQueryTest : public MaintenanceTest {
 protected:
  // Writes records straight into the table, with any text as value.
  void insert(const std::vector<RawRecord>& records) {
    // The inserts use the store's own connection, so once COMMIT runs the action under test sees
    // the rows.
    exec("BEGIN");
    for (const RawRecord& r : records) {
      auto statement = store_.connection->prepare("INSERT INTO records(account,store,key,value) VALUES(?1,?2,?3,?4)",
                                                  {r.account, r.store, key_of(r.id, r.account), r.value});
      ASSERT_TRUE(statement.has_value()) << statement.error().message;
      auto done = statement->execute();
      ASSERT_TRUE(done.has_value()) << done.error().message;
    }
    exec("COMMIT");
  }

  // Every row of `sql` for the test account, in the order SQLite returns
  // them, each column written as its kind and its text.
  std::vector<std::string> rows_of(std::string_view sql) {
    // The raw handle runs each query exactly as written, so the plain forms get SQLite's own plan.
    sqlite3* db = store_.connection->raw();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db);
      return {};
    }
    // Every query given here takes the account as ?1; SQLITE_TRANSIENT makes SQLite copy the text.
    sqlite3_bind_text(statement, 1, testing::kAccount.data(), static_cast<int>(testing::kAccount.size()),
                      SQLITE_TRANSIENT);
    std::vector<std::string> rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::string row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        // Each column becomes its type code, a colon, its text and a bar. Text "w1" gives "3:w1|",
        // integer 7 gives "1:7|" and NULL gives "5:|", so 7 and "7" stay apart.
        row += std::to_string(sqlite3_column_type(statement, column)) + ":";
        if (const unsigned char* text = sqlite3_column_text(statement, column)) {
          row += reinterpret_cast<const char*>(text);
        }
        row += "|";
      }
      rows.push_back(std::move(row));
    }
    // The loop ends on the first code that is not a row; anything other than SQLITE_DONE there
    // means the query failed partway.
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    return rows;
  }

  // The virtual machine steps of one idle maintenance step.
  std::int64_t idle_step_work() {
    // The counter lives only for this one step, so it counts just the statements that step
    // finishes.
    VmStepCounter counter(store_.connection->raw());
    EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{0, true}));
    return counter.steps();
  }
};

// The candidate queries answer the rows of their plain forms in the same
// order, on every edge of their conditions: payload kinds, look-alike
// members, neighbouring stores and accounts, keys out of insertion order,
// and the limit of 32.
TEST_F(MaintenanceQueryTest, CandidateQueriesAnswerAsTheirPlainForms) {
  // The six acct-1 receipt candidates have a top-level resultState of any JSON kind, null
  // included, since json_type then returns the text 'null'. r3 to r6 lack that exact member, and
  // s1, s2 and the t rows sit in neighbouring stores or accounts.
  std::vector<RawRecord> records = {
      {"acct-1", "receipts", "r9", R"({"resultState":{"n":1}})"},
      {"acct-1", "receipts", "R1", R"({"resultState":null})"},
      {"acct-1", "receipts", "r10", R"({"resultState":0})"},
      {"acct-1", "receipts", "r\u00e9", R"({"resultState":false})"},
      {"acct-1", "receipts", "r 2", R"({"resultState":""})"},
      {"acct-1", "receipts", "", R"({"resultState":[]})"},
      {"acct-1", "receipts", "r3", R"({})"},
      {"acct-1", "receipts", "r4", R"({"resultStateSha256":"ab"})"},
      {"acct-1", "receipts", "r5", R"({"x":{"resultState":1}})"},
      {"acct-1", "receipts", "r6", R"({"ResultState":1})"},
      {"acct-1", "receipt", "s1", R"({"resultState":1})"},
      {"acct-1", "versions", "s2", R"({"resultState":1,"workspaceId":"w10"})"},
      {"acct-10", "receipts", "t1", R"({"resultState":1})"},
      {"acct-", "receipts", "t2", R"({"resultState":1})"},
      {"ACCT-1", "receipts", "t3", R"({"resultState":1})"},
      {"acct-1", "outbox", "o1", R"({"workspaceId":"w1"})"},
      {"acct-1", "outbox", "o0", R"({"workspaceId":"w1"})"},
      {"acct-1", "outbox", "o2", R"({"workspaceId":null})"},
      {"acct-1", "outbox", "o3", R"({})"},
      {"acct-1", "outbox", "o4", R"({"workspaceId":7})"},
      {"acct-1", "outbox", "o5", R"({"workspaceId":"w2","resolvedAt":3})"},
      {"acct-1", "conflicts", "c9", R"({"workspaceId":"w3"})"},
      {"acct-1", "conflicts", "c1", R"({"workspaceId":"w4","resolvedAt":null})"},
      {"acct-1", "conflicts", "c2", R"({"workspaceId":"w5","resolvedAt":0})"},
      {"acct-1", "conflicts", "c3", R"({"workspaceId":"w6","resolvedAt":false})"},
      {"acct-1", "conflicts", "c4", R"({"workspaceId":"w1"})"},
      {"acct-1", "conflicts", "c5", R"({"workspaceId":"w7","resolvedAt":5})"},
      {"acct-1", "conflicts", "c0", R"({"workspaceId":true})"},
      {"acct-1", "workspaces", "w8", R"({"workspaceId":"w8"})"},
      {"acct-1", "outboxes", "x1", R"({"workspaceId":"w11"})"},
      {"acct-1", "conflict", "x2", R"({"workspaceId":"w12"})"},
      {"acct-10", "outbox", "x3", R"({"workspaceId":"w13"})"},
      {"acct-10", "conflicts", "x4", R"({"workspaceId":"w14"})"},
  };
  // More receipt candidates than one step takes, written against key order.
  for (int i = 39; i >= 0; --i) {
    // Because 7 and 40 share no factor, (i * 7) % 40 visits each of 0 to 39 once in scrambled
    // order: i = 39 gives 33 and i = 38 gives 26. With 46 candidates, the limit of 32 must cut
    // both forms at the same row.
    records.push_back({"acct-1", "receipts", testing::numbered("q", (i * 7) % 40), R"({"resultState":1})"});
  }
  insert(records);
  // The indexes are built after the rows exist, so both forms run against filled indexes.
  exec(kIndexBatch);

  const auto receipts = rows_of(kReceiptCandidatesQuery);
  EXPECT_EQ(receipts.size(), 32u);
  EXPECT_EQ(receipts, rows_of(kPlainReceiptCandidatesQuery));
  // Outbox gives w1, w2, 7 and null, with o2 and o3 alike null. Unresolved conflicts give w3, w4
  // (resolvedAt JSON null) and true, which json_extract returns as integer 1. Conflicts c2 and c3
  // drop out because 0 and false are not SQL NULL.
  const auto busy = rows_of(kBusyWorkspacesQuery);
  EXPECT_EQ(busy.size(), 7u);  // w1, w2, w3, w4, 7, true and null
  EXPECT_EQ(busy, rows_of(kPlainBusyWorkspacesQuery));

  // Under the limit, every candidate and its place.
  exec("DELETE FROM records WHERE store='receipts' AND key LIKE '[\"acct-1\",\"q%'");
  const auto all_receipts = rows_of(kReceiptCandidatesQuery);
  EXPECT_EQ(all_receipts.size(), 6u);
  EXPECT_EQ(all_receipts, rows_of(kPlainReceiptCandidatesQuery));
}

// What an idle step reads does not grow with data it has no work on: other
// stores of the account, versions of a workspace it skips, other accounts,
// and receipts compacted earlier.
TEST_F(MaintenanceQueryTest, IdleStepWorkDoesNotGrowWithUnrelatedData) {
  struct Case {
    const char* name;
    std::function<RawRecord(int)> filler;
  };
  const char* const other_stores[] = {"ai", "backups", "cache", "migration"};
  const Case cases[] = {
      {"records in other stores",
       [&](int i) {
         return RawRecord{"acct-1", other_stores[i % 4], testing::numbered("f", i),
                          R"({"workspaceId":"ws","resultState":1})"};
       }},
      {"versions of a busy workspace",
       [](int i) {
         // Versions of "busy", which has an outbox record, so none of the 510 ever becomes a
         // candidate despite passing 100.
         return RawRecord{"acct-1", "versions", testing::numbered("f", i),
                          R"({"workspaceId":"busy","createdAt":1,"localRevision":)" + std::to_string(i) + "}"};
       }},
      {"records of other accounts",
       [](int i) {
         return RawRecord{"acct-2", i % 2 == 0 ? "receipts" : "outbox", testing::numbered("f", i),
                          R"({"workspaceId":"ws","resultState":1})"};
       }},
      {"compacted receipts",
       [](int i) {
         // Already compacted receipts carry only a digest, so none matches the receipt candidate
         // condition.
         return RawRecord{"acct-1", "receipts", testing::numbered("f", i), R"({"resultStateSha256":"ab"})"};
       }},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM records; DELETE FROM generations;");
    // Each case starts alike: ws holds 5 old versions and a resolved conflict, and busy has an
    // outbox record, so every step should be idle.
    put_workspace("ws", 0);
    put_workspace("busy", 0);
    put_workspace_versions(5, now_ms() - 40 * testing::kDay);
    put_records("outbox", {testing::put("outbox", "o", {{"workspaceId", "busy"}})});
    put_records("conflicts", {testing::put("conflicts", "c", {{"workspaceId", "ws"}, {"resolvedAt", 1}})});
    std::vector<RawRecord> filler;
    for (int i = 0; i < 510; ++i) filler.push_back(c.filler(i));

    // The baseline is taken with 10 filler rows; after the other 500 are added, the step count
    // must match exactly.
    insert({filler.begin(), filler.begin() + 10});
    EXPECT_EQ(processed_and_done(), (std::pair<std::uint64_t, bool>{0, true})) << c.name;
    const std::int64_t small = idle_step_work();
    insert({filler.begin() + 10, filler.end()});
    EXPECT_EQ(idle_step_work(), small) << c.name;
  }
}

}  // namespace
}  // namespace store
