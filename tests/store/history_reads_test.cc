/*
 * Tests the read actions of history: "get", "page", "budget" and "receiptMatch", along with the
 * archive opener and helpers they build on. "get" and "page" combine live versions with rows of a
 * separate gzip archive database and prefer the live copy. "page" sorts newest first and hands
 * back a cursor, "budget" sums sizes against fixed limits, and "receiptMatch" checks a state
 * against a full or digested receipt. HistoryReadsTest plants archived versions with archive_row
 * and reads a page's key order with page_keys. The free-standing tests cover concurrent archive
 * creation, version ordering, JSON equality and payload decoding limits.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <barrier>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "store/gzip_codec.h"
#include "store/history_json.h"
#include "history_test_support.h"

namespace store {
namespace {

using base::json::array;
using base::json::object;
using base::json::value;
using testing::key_of;
using testing::parse;
using testing::Version;

class HistoryReadsTest : public testing::HistoryTest {
 protected:
  // Writes an archived row directly, as an earlier maintenance step would.
  void archive_row(const Version& v, const std::string& text) {
    // The row stores the compressed text together with its uncompressed length and SHA-256 hex,
    // the two values that decode_archived_payload checks after gunzip.
    auto archive = open_archive(store_.assets);
    ASSERT_TRUE(archive.has_value());
    auto data = gzip_compress(text, 1);
    auto insert = (*archive)->prepare(
        "INSERT INTO archived VALUES(?1,'versions',?2,?3,?4,?5,'archived',NULL,?6,?7,?8)",
        {testing::kAccount, key_of(v.id), v.workspace, v.revision, v.created, std::uint64_t{text.size()},
         base::sha256_hex(text), Blob{*data}});
    ASSERT_TRUE(insert.has_value());
    ASSERT_TRUE(insert->execute().has_value());
  }

  // Keys of a page, in order.
  std::vector<std::string> page_keys(const value& page) {
    std::vector<std::string> keys;
    for (const auto& row : page.at("rows").as_array()) keys.emplace_back(row.at("key").as_string());
    return keys;
  }
};

TEST_F(HistoryReadsTest, AccountThenActionAreChecked) {
  // Action names match exactly, so a different case, a plural or an empty name fails as
  // InvalidRecord. With an empty account the same calls fail as InvalidIdentity, so the account is
  // checked first.
  for (const char* action : {"Maintain", "", "GET", "pages"}) {
    EXPECT_EQ(history(action).error(), StoreError::InvalidRecord) << action;
    EXPECT_EQ(history(action, object{}, "").error(), StoreError::InvalidIdentity) << action;
  }
  // "get" needs options as an object and a string key that belongs to this account.
  EXPECT_EQ(history("get", object{{"key", 5}}).error(), StoreError::InvalidRecord);
  EXPECT_EQ(history("get", object{{"key", key_of("v", "other")}}).error(), StoreError::InvalidRecord);
  EXPECT_EQ(history("get", array{key_of("v")}).error(), StoreError::InvalidRecord);  // options not an object
}

TEST_F(HistoryReadsTest, GetPrefersLiveThenArchiveThenNull) {
  const Version v{"v1", "ws", 1000, 1};
  // A key with no copy anywhere answers JSON null, and even this read creates the archive file.
  EXPECT_EQ(history_text("get", object{{"key", key_of("v1")}}), "null");
  EXPECT_TRUE(std::filesystem::exists(data_folder() / "history-archive.sqlite"));

  archive_row(v, R"({"archived":true})");
  // The archived text comes back as stored; once a live copy exists, the live copy wins.
  EXPECT_EQ(history_text("get", object{{"key", key_of("v1")}}), R"({"archived":true})");
  put_versions({v});
  EXPECT_EQ(history("get", object{{"key", key_of("v1")}})->at("workspaceId"), "ws");
}

TEST_F(HistoryReadsTest, GetOfACorruptArchivedCopyFails) {
  auto archive = open_archive(store_.assets);
  const std::string text = R"({"a":1})";
  // The row declares 7 raw bytes and the right digest but holds an empty blob, which cannot
  // gunzip.
  auto insert = (*archive)->prepare(
      "INSERT INTO archived VALUES(?1,'versions',?2,'ws',1,1,NULL,NULL,?3,?4,?5)",
      {testing::kAccount, key_of("bad"), std::uint64_t{text.size()}, base::sha256_hex(text), Blob{{}}});
  ASSERT_TRUE(insert->execute().has_value());
  EXPECT_EQ(history("get", object{{"key", key_of("bad")}}).error(), StoreError::AssetIntegrity);
}

TEST_F(HistoryReadsTest, PageSizeFromLimit) {
  std::vector<Version> versions;
  for (int i = 0; i < 120; ++i) versions.push_back({testing::numbered("v", i), "ws", 1000 + i, i});
  put_versions(versions);
  struct Case {
    value limit;
    std::size_t rows;
  };
  // An integer limit below 1 rises to 1, and one above 100 falls to 100, the largest uint64
  // included. A negative, floating-point, string or null limit counts as missing and gives the
  // default 50.
  const Case cases[] = {{0, 1}, {1, 1}, {99, 99}, {100, 100}, {250, 100}, {18446744073709551615u, 100},
                        {-3, 50}, {10.0, 50}, {"10", 50}, {nullptr, 50}};
  for (const Case& c : cases) {
    auto page = history("page", object{{"workspaceId", "ws"}, {"limit", c.limit}});
    ASSERT_TRUE(page.has_value()) << base::json::write_compact(c.limit);
    EXPECT_EQ(page->at("rows").as_array().size(), c.rows) << base::json::write_compact(c.limit);
  }
  EXPECT_EQ(history("page", object{{"workspaceId", "ws"}})->at("rows").as_array().size(), 50u);
  EXPECT_EQ(history("page", object{{"workspaceId", 5}}).error(), StoreError::InvalidRecord);
  // workspaceId must be a string of at most 1024 characters.
  EXPECT_EQ(history("page", object{{"workspaceId", std::string(1025, 'w')}}).error(), StoreError::InvalidRecord);
  EXPECT_TRUE(history("page", object{{"workspaceId", std::string(1024, 'w')}}).has_value());
}

// Versions sharing createdAt and localRevision are ordered by key,
// descending; following nextBefore visits every version exactly once, live
// and archived alike.
TEST_F(HistoryReadsTest, PagingContinuesExactlyAfterTheCursor) {
  std::vector<Version> live;
  // Seven t versions share createdAt 5000 and revision 3, so only the key orders them. Archived t9
  // falls among them, a-old is the oldest, and other-ws belongs to another workspace.
  for (int i = 0; i < 7; ++i) live.push_back({testing::numbered("t", i), "ws", 5000, 3});
  live.push_back({"newest", "ws", 9000, 1});
  live.push_back({"same-time", "ws", 5000, 4});
  live.push_back({"other-ws", "elsewhere", 6000, 1});
  put_versions(live);
  archive_row({"a-old", "ws", 100, 1}, R"({"x":1})");
  archive_row({"t9", "ws", 5000, 3}, R"({"x":2})");

  std::vector<std::string> visited;
  value before = nullptr;
  // The cap of 10 pages keeps a cursor that never ends from looping forever. With limit 3, the 11
  // keys take four pages: [newest, same-time, t9], [t6, t5, t4], [t3, t2, t1] and [t0, a-old].
  for (int pages = 0; pages < 10; ++pages) {
    object options{{"workspaceId", "ws"}, {"limit", 3}};
    if (!before.is_null()) options["before"] = before;
    auto page = history("page", options);
    ASSERT_TRUE(page.has_value());
    for (auto& key : page_keys(*page)) visited.push_back(key);
    before = page->at("nextBefore");
    if (before.is_null()) break;
    // The cursor repeats the last row's key, createdAt and localRevision, so the next page starts
    // strictly after that row.
    EXPECT_EQ(base::json::write_compact(before),
              base::json::write_compact(object{{"key", visited.back()},
                                               {"createdAt", page->at("rows").as_array().back().at("createdAt")},
                                               {"localRevision",
                                                page->at("rows").as_array().back().at("localRevision")}}));
  }
  std::vector<std::string> expected{key_of("newest"), key_of("same-time")};
  for (int i : {9, 6, 5, 4, 3, 2, 1, 0}) expected.push_back(key_of(testing::numbered("t", i)));
  expected.push_back(key_of("a-old"));
  EXPECT_EQ(visited, expected);
}

TEST_F(HistoryReadsTest, VersionLiveAndArchivedIsListedOnceWithLiveValues) {
  // The live copy and the archived copy share one key; the page lists it once, with the live
  // fields and source "local", and the archived text never appears.
  put_versions({{"v1", "ws", 2000, 5, {{"cloudRevision", 12}}}});
  archive_row({"v1", "ws", 2000, 5}, R"({"x":1})");
  auto page = history("page", object{{"workspaceId", "ws"}});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(base::json::write_compact(*page),
            R"({"rows":[{"key":)" + base::json::write_compact(value(key_of("v1"))) +
                R"(,"accountId":"acct-1","workspaceId":"ws","localRevision":5,"createdAt":2000,"source":"local",)"
                R"("cloudRevision":12}],"nextBefore":null})");
}

TEST_F(HistoryReadsTest, PageEdges) {
  EXPECT_EQ(history_text("page", object{{"workspaceId", "none"}}), R"({"rows":[],"nextBefore":null})");
  EXPECT_TRUE(std::filesystem::exists(data_folder() / "history-archive.sqlite"));

  put_versions({{"a", "ws", 1000, 1}, {"b", "ws", 2000, 2}});
  // Exactly the remaining rows: no cursor.
  EXPECT_TRUE(history("page", object{{"workspaceId", "ws"}, {"limit", 2}})->at("nextBefore").is_null());
  EXPECT_FALSE(history("page", object{{"workspaceId", "ws"}, {"limit", 1}})->at("nextBefore").is_null());
  // A floating-point cursor time counts as missing: the page starts at the top.
  auto restarted = history("page", object{{"workspaceId", "ws"}, {"before", object{{"createdAt", 1500.0}}}});
  EXPECT_EQ(page_keys(*restarted), (std::vector<std::string>{key_of("b"), key_of("a")}));
  // An integer 1500 keeps only a (createdAt 1000), since b at 2000 is not before it.
  auto after = history("page", object{{"workspaceId", "ws"}, {"before", object{{"createdAt", 1500}}}});
  EXPECT_EQ(page_keys(*after), (std::vector<std::string>{key_of("a")}));
}

TEST_F(HistoryReadsTest, ListedVersionOfTheWrongShapeFailsThePage) {
  struct Case {
    object fields;
    const char* answer;
  };
  const Case cases[] = {
      {{{"createdAt", 1000.5}}, "error: storage_failed"},
      {{{"localRevision", "3"}}, "error: storage_failed"},
      {{{"source", 4}}, "error: storage_failed"},
      {{{"source", true}}, "error: storage_failed"},
      {{{"cloudRevision", 1.5}}, "error: storage_failed"},
      {{{"createdAt", "1000"}}, R"({"rows":[],"nextBefore":null})"},  // never satisfies the condition
  };
  for (const Case& c : cases) {
    // Clearing records and generations leaves v, with one field overridden, as the only version of
    // ws.
    exec("DELETE FROM records");
    exec("DELETE FROM generations");
    put_versions({{"v", "ws", 1000, 1, c.fields}});
    EXPECT_EQ(history_text("page", object{{"workspaceId", "ws"}}), c.answer) << base::json::write_compact(c.fields);
  }
}

TEST_F(HistoryReadsTest, BudgetBoundaries) {
  // 209,715,200 is 200 × 1,048,576.
  EXPECT_EQ(history_text("budget"),
            R"({"jsonBytes":0,"assetBytes":0,"portableLimitBytes":209715200,"safe":true})");
  // jsonBytes counts the listed stores only, plus archived versions.
  exec("INSERT INTO records VALUES('acct-1','outbox','k','" + std::string(1000, 'o') + "')");
  exec("INSERT INTO records VALUES('acct-1','cache','k','" + std::string(25'165'823 - 100, 'c') + "')");
  archive_row({"v", "ws", 1, 1}, std::string(100, 'a'));
  // 1000 outbox bytes + 25,165,723 cache bytes + 100 archived raw bytes = 25,165,823, one under 24
  // × 1,048,576. The archived version counts by its uncompressed length.
  EXPECT_EQ(history("budget")->at("jsonBytes"), 25'165'823);
  EXPECT_EQ(history("budget")->at("safe"), true);
  // One byte in ai reaches 25,165,824 exactly, and safe turns false, so jsonBytes must stay below
  // that value.
  exec("INSERT INTO records VALUES('acct-1','ai','k','x')");
  EXPECT_EQ(history_text("budget"),
            R"({"jsonBytes":25165824,"assetBytes":0,"portableLimitBytes":209715200,"safe":false})");
  exec("DELETE FROM records WHERE store='ai'");
  // 146,800,639 asset bytes stay safe; one more byte makes 146,800,640 = 140 × 1,048,576, which is
  // unsafe.
  exec("INSERT INTO native_assets VALUES('acct-1','a',146800639)");
  EXPECT_EQ(history("budget")->at("safe"), true);
  exec("INSERT INTO native_assets VALUES('acct-1','b',1)");
  EXPECT_EQ(history("budget")->at("safe"), false);
}

// "budget" reads its two sums in one read transaction: a commit that lands
// between the record query and the asset query is seen by neither.
TEST_F(HistoryReadsTest, BudgetReadsOneStateOfTheStore) {
  // A separate read-only connection on the same store, so the writer below can commit while it
  // reads.
  auto reader = open_read_only_store(store_);
  ASSERT_TRUE(reader.has_value());
  struct Interleave {
    Connection* writer;
    bool done = false;
  } interleave{store_.connection.get()};
  // Commits on the read-write connection as the asset query starts.
  sqlite3_trace_v2(
      reader->connection->raw(), SQLITE_TRACE_STMT,
      +[](unsigned, void* context, void*, void* sql) -> int {
        auto* state = static_cast<Interleave*>(context);
        const std::string_view text(static_cast<const char*>(sql));
        // The trace runs as each reader statement starts; the first statement whose SQL mentions
        // native_assets triggers one commit on the writer, and done keeps that to once.
        if (state->done || text.find("native_assets") == std::string_view::npos) return 0;
        state->done = true;
        EXPECT_TRUE(state->writer
                        ->execute_batch("BEGIN IMMEDIATE; INSERT INTO records VALUES('acct-1','cache','k','xyz'); "
                                        "INSERT INTO native_assets VALUES('acct-1','a',5); COMMIT;")
                        .has_value());
        return 0;
      },
      &interleave);
  // The reader answers from the state before that commit, so both sums stay zero.
  auto budget = run_history_action(*reader, testing::kAccount, "budget", nullptr);
  ASSERT_TRUE(interleave.done);
  ASSERT_TRUE(budget.has_value()) << store_error_name(budget.error());
  EXPECT_EQ(base::json::write_compact(*budget),
            R"({"jsonBytes":0,"assetBytes":0,"portableLimitBytes":209715200,"safe":true})");
  // A fresh read sees the three bytes of "xyz" and the five asset bytes together.
  EXPECT_EQ(history_text("budget"), R"({"jsonBytes":3,"assetBytes":5,"portableLimitBytes":209715200,"safe":true})");
}

TEST_F(HistoryReadsTest, ReceiptMatch) {
  const value state = parse(R"({"b":[1,2],"a":"x"})");
  exec("INSERT INTO records VALUES('acct-1','receipts','" + key_of("full") + "','{\"resultState\":null}')");
  exec("INSERT INTO records VALUES('acct-1','receipts','" + key_of("none") + "','{\"other\":1}')");
  put_records("receipts", {Mutation{"receipts", key_of("digest"), "put",
                                    testing::record_of(key_of("digest"), {{"resultState", state}})}});
  // The same digest written in uppercase hex, to show whether digest comparison ignores case.
  exec("INSERT INTO records VALUES('acct-1','receipts','" + key_of("upper") + "','{\"resultStateSha256\":\"" +
       [] {
         std::string digest = base::sha256_hex(R"({"b":[1,2],"a":"x"})");
         for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return digest;
       }() +
       "\"}')");

  struct Case {
    const char* id;
    std::optional<value> state;
    bool match;
  };
  // A missing receipt never matches. A full receipt with a null state matches a null or omitted
  // state but not 0. A digest matches only the same member order, never an omitted state, and
  // never the uppercase form; "none" has nothing to compare.
  const Case cases[] = {
      {"missing", value(1), false},
      {"full", std::nullopt, true},
      {"full", value(nullptr), true},
      {"full", value(0), false},
      {"digest", state, true},
      {"digest", parse(R"({"a":"x","b":[1,2]})"), false},  // the digest follows member order
      {"digest", std::nullopt, false},
      {"upper", state, false},
      {"none", value(nullptr), false},
  };
  for (const Case& c : cases) {
    object options{{"key", key_of(c.id)}};
    // An empty optional leaves "state" out of the options altogether.
    if (c.state) options["state"] = *c.state;
    auto match = history("receiptMatch", options);
    ASSERT_TRUE(match.has_value()) << c.id;
    EXPECT_EQ(*match, value(c.match)) << c.id << " " << base::json::write_compact(options);
  }
  EXPECT_EQ(history("receiptMatch", object{{"key", 1}}).error(), StoreError::InvalidRecord);
  exec("INSERT INTO records VALUES('acct-1','receipts','" + key_of("broken") + "','{')");
  // A receipt that is not valid JSON fails rather than answering false.
  EXPECT_EQ(history("receiptMatch", object{{"key", key_of("broken")}}).error(), StoreError::InvalidRecord);
}

// While another connection holds the write lock of a fresh archive, the
// first creation waits for it like every statement, rather than failing at
// once (SQLite refuses the journal switch without calling the busy handler).
TEST(OpenArchive, FirstCreationWaitsForAWriter) {
  testing::TempFolder temp;
  // The archive file sits in the parent of the assets folder, which is why the writer opens
  // temp/history-archive.sqlite.
  const auto assets = temp.path() / "assets";
  std::filesystem::create_directories(assets);
  auto writer =
      Connection::open((temp.path() / "history-archive.sqlite").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(writer.has_value());
  // BEGIN IMMEDIATE on the empty new file holds the write lock before any schema exists.
  ASSERT_TRUE((*writer)->execute_batch("BEGIN IMMEDIATE").has_value());
  auto opened = std::async(std::launch::async, [&] { return open_archive(assets); });
  // The opener must still be waiting after 300 ms rather than having failed.
  EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "did not wait";
  ASSERT_TRUE((*writer)->execute_batch("COMMIT").has_value());
  auto archive = opened.get();
  ASSERT_TRUE(archive.has_value()) << store_error_name(archive.error());
  auto journal = (*archive)->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(journal.has_value() && journal->step().value());
  // Once the writer commits, the opener finishes and leaves the archive in WAL mode.
  EXPECT_EQ(*journal->text(0), "wal");
}

// Jobs that open a fresh archive at once all get it.
TEST(OpenArchive, RacingFirstOpensAllSucceed) {
  constexpr int kRounds = 20;
  constexpr int kJobs = 6;
  for (int round = 0; round < kRounds; ++round) {
    testing::TempFolder temp;
    const auto assets = temp.path() / "assets";
    std::filesystem::create_directories(assets);
    // The barrier releases all six threads together so their first opens collide, and each round
    // uses a fresh folder.
    std::barrier start(kJobs);
    std::vector<std::optional<StoreError>> errors(kJobs);
    std::vector<std::thread> jobs;
    for (int j = 0; j < kJobs; ++j) {
      jobs.emplace_back([&, j] {
        start.arrive_and_wait();
        auto archive = open_archive(assets);
        // Each thread writes only its own slot, and every thread is joined before any slot is
        // read.
        if (!archive) errors[j] = archive.error();
      });
    }
    for (auto& job : jobs) job.join();
    for (int j = 0; j < kJobs; ++j) {
      ASSERT_FALSE(errors[j].has_value()) << "round " << round << ": " << store_error_name(*errors[j]);
    }
  }
}

// Order is createdAt descending, then localRevision descending, then key descending. A non-integer
// createdAt or localRevision, or a non-string key, sorts after present values: {5, 2.0, "z"} falls
// after {5, 2, 7}, and createdAt 9.5 after createdAt 1.
TEST(CompareVersionRows, NewestFirstWithMissingValuesLast) {
  // Each row sorts before the next.
  const char* ordered[] = {
      R"({"createdAt":9,"localRevision":1,"key":"a"})",
      R"({"createdAt":5,"localRevision":7,"key":"a"})",
      R"({"createdAt":5,"localRevision":2,"key":"b"})",
      R"({"createdAt":5,"localRevision":2,"key":"ab"})",
      R"({"createdAt":5,"localRevision":2,"key":"a"})",
      R"({"createdAt":5,"localRevision":2,"key":7})",
      R"({"createdAt":5,"localRevision":2.0,"key":"z"})",
      R"({"createdAt":1,"key":"z"})",
      R"({"createdAt":9.5,"localRevision":9,"key":"z"})",
      R"({"localRevision":1,"key":"z"})",
  };
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(compare_version_rows(parse(ordered[i]), parse(ordered[i + 1]))) << ordered[i];
    EXPECT_FALSE(compare_version_rows(parse(ordered[i + 1]), parse(ordered[i]))) << ordered[i];
  }
  // A row never sorts before itself, as a strict ordering for sorting requires.
  EXPECT_FALSE(compare_version_rows(parse(ordered[0]), parse(ordered[0])));
}

TEST(JsonValuesEqual, KindsAndMemberOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Numbers compare by kind as well as value, so 1 and 1.0 differ. Object members compare
  // regardless of order, arrays keep theirs, and the largest uint64 equals itself.
  const Case cases[] = {
      {"1", "1", true},          {"1", "1.0", false},      {"1.5", "1.5", true},
      {R"("a")", R"("a")", true}, {R"("a")", R"("A")", false}, {"[1,2]", "[2,1]", false},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {"null", "false", false},  {"18446744073709551615", "18446744073709551615", true},
  };
  for (const Case& c : cases) EXPECT_EQ(json_values_equal(parse(c.a), parse(c.b)), c.equal) << c.a << " " << c.b;
}

TEST(DecodeArchivedPayload, ChecksLengthDigestAndText) {
  const std::string text = R"({"a":"\u00e4"})";
  auto data = *gzip_compress(text, 1);
  // A plain header: method deflate, no flags, so no name, comment or extra.
  ASSERT_GE(data.size(), 10u);
  // 0x1f 0x8b opens every gzip stream; byte 3 holds the flags, and zero means no optional fields
  // precede the deflate data.
  EXPECT_EQ(data[0], 0x1f);
  EXPECT_EQ(data[1], 0x8b);
  EXPECT_EQ(data[3], 0);
  EXPECT_EQ(*decode_archived_payload(data, text.size(), base::sha256_hex(text)), text);

  const std::vector<std::uint8_t> not_gzip{'{', '}'};
  const auto truncated = std::vector<std::uint8_t>(data.begin(), data.end() - 6);
  const std::string bad_utf8 = "\xff\xfe";
  const auto bad_utf8_data = *gzip_compress(bad_utf8, 1);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::uint64_t raw_bytes;
    std::string sha256;
    StoreError error;
  };
  // 33,554,433 is one over 32 × 1,048,576. That declared length fails as ReadTooLarge before the
  // blob is touched, so not_gzip gives that error there. The truncated data loses six bytes inside
  // the eight-byte gzip trailer. Bad UTF-8 passes the length and digest checks.
  const Case cases[] = {
      {"too large, never decompressed", not_gzip, 33'554'433, base::sha256_hex(text), StoreError::ReadTooLarge},
      {"not gzip", not_gzip, text.size(), base::sha256_hex(text), StoreError::AssetIntegrity},
      {"truncated", truncated, text.size(), base::sha256_hex(text), StoreError::AssetIntegrity},
      {"other length", data, text.size() + 1, base::sha256_hex(text), StoreError::AssetIntegrity},
      {"other digest", data, text.size(), base::sha256_hex("x"), StoreError::AssetIntegrity},
      {"not UTF-8", bad_utf8_data, bad_utf8.size(), base::sha256_hex(bad_utf8), StoreError::InvalidRecord},
  };
  for (const Case& c : cases) {
    auto decoded = decode_archived_payload(c.data, c.raw_bytes, c.sha256);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error(), c.error) << c.name;
  }
}

TEST(DecodeArchivedPayload, StopsOneBytePastTheLimit) {
  // 4096 bytes beyond the 33,554,432-byte limit.
  const std::string huge(33'554'432 + 4096, ' ');
  auto data = *gzip_compress(huge, 1);
  // When the data is longer than the limit, gunzip_limited returns exactly limit bytes instead of
  // failing.
  auto output = gunzip_limited(data, 33'554'433);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->size(), 33'554'433u);
  // The declared length equals the limit, but the payload runs past it, so decoding reports
  // AssetIntegrity, not ReadTooLarge.
  EXPECT_EQ(decode_archived_payload(data, 33'554'432, base::sha256_hex(huge)).error(), StoreError::AssetIntegrity);
}

}  // namespace
}  // namespace store
