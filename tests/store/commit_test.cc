/*
 * Tests commit of a batch of mutations against expected per-store generations: each touched
 * store's generation rises by one, a stale generation is LocalConflict, one failing change undoes
 * the whole batch, and the errors follow a fixed order of checks. It also checks that receipts are
 * reduced by compact_receipt before storing, and that asset records must name registered blob
 * content whose file is there. CommitTest extends StoreTest, whose commit, snapshot, exec and
 * count the tests call, and adds whole_state to compare everything commit may touch before and
 * after. AssetCommitTest stores one asset in SetUp so its cases can refer to blob_.
 */
#include "store/commit.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "store/assets.h"
#include "store_test_support.h"

namespace store {
namespace {

using testing::key_of;
using testing::parse;
using testing::put;
using testing::record_of;

class CommitTest : public testing::StoreTest {
 protected:
  // Everything the commit may touch, as one text, to compare before/after.
  std::string whole_state() {
    // Each row becomes one text prefixed r:, g: or p:, and rows are sorted by that text, so the
    // result does not depend on row order.
    auto statement = store_.connection->prepare(
        "SELECT group_concat(x, '|') FROM (SELECT 'r:'||store||key||value AS x FROM records UNION ALL SELECT "
        "'g:'||store||generation FROM generations UNION ALL SELECT 'p:'||key||value FROM pending_assets ORDER BY "
        "x)");
    EXPECT_TRUE(statement->step().value());
    auto text = statement->optional_text(0);
    // Over three empty tables group_concat gives NULL, which becomes the empty string that
    // FirstFaultOfAChangeDecidesTheError expects.
    return text && *text ? std::string(**text) : std::string();
  }
};

TEST_F(CommitTest, RaisesEachTouchedStoreOnceAndAnswersNewGenerations) {
  // outbox gets two puts yet rises only to 1; the answer names only the stores whose generation
  // changed.
  auto first = commit({{"outbox", 0}, {"receipts", 0}},
                      {put("outbox", "a", {{"n", 1}}), put("outbox", "a", {{"n", 2}}), put("receipts", "r")});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (GenerationMap{{"outbox", 1}, {"receipts", 1}}));
  EXPECT_EQ(base::json::write_compact(generations_to_json(*first)), R"({"outbox":1,"receipts":1})");

  // A store that only guards the batch keeps its generation and is not named.
  auto second = commit({{"outbox", 1}, {"receipts", 1}}, {put("receipts", "r2")});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, (GenerationMap{{"receipts", 2}}));

  auto snap = snapshot({"outbox", "receipts"});
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->generations, (std::map<std::string, std::uint64_t>{{"outbox", 1}, {"receipts", 2}}));
  ASSERT_EQ(testing::records_of(*snap, "outbox").size(), 1u);
  EXPECT_EQ(testing::records_of(*snap, "outbox")[0].at("n"), 2);  // the later put of one key wins
}

TEST_F(CommitTest, EmptyBatchChecksGenerationsOnly) {
  // An empty batch with matching generations answers an empty map; a mismatch is still
  // LocalConflict.
  EXPECT_EQ(*commit({{"outbox", 0}}, {}), GenerationMap{});
  ASSERT_FALSE(commit({{"outbox", 1}}, {}).has_value());
  EXPECT_EQ(commit({{"outbox", 1}}, {}).error(), StoreError::LocalConflict);
}

TEST_F(CommitTest, StaleGenerationIsAConflictAndChangesNothing) {
  ASSERT_TRUE(commit({{"cache", 0}}, {put("cache", "a")}).has_value());
  const std::string before = whole_state();
  // cache is at 1 here, so lower and higher values alike conflict; only an exact match passes.
  for (std::uint64_t stale : {0u, 2u, 7u}) {
    auto result = commit({{"cache", stale}}, {put("cache", "b")});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), StoreError::LocalConflict);
  }
  EXPECT_EQ(whole_state(), before);
}

// A failing change after good ones leaves records, staged rows and
// generations exactly as they were.
TEST_F(CommitTest, FailingChangeRollsBackTheWholeBatch) {
  ASSERT_TRUE(commit({{"cache", 0}, {"assets", 0}}, {put("cache", "exists")}).has_value());
  // A staged row is inserted directly so the batch's erase has something to remove and the
  // rollback has something to restore.
  exec("INSERT INTO pending_assets VALUES('" + std::string(testing::kAccount) + "','" + key_of("staged") +
       "','{}')");
  const std::string before = whole_state();

  struct Case {
    const char* name;
    Mutation failing;
    StoreError error;
  };
  const Case cases[] = {
      {"add of an existing key", Mutation{"cache", key_of("exists"), "add", record_of(key_of("exists"))},
       StoreError::StorageFailed},
      {"unknown kind", Mutation{"cache", key_of("x"), "PUT", record_of(key_of("x"))}, StoreError::InvalidRecord},
      {"missing value", Mutation{"cache", key_of("x"), "put", std::nullopt}, StoreError::InvalidRecord},
      {"store not expected", put("receipts", "x"), StoreError::InvalidStore},
      {"unknown store", put("records", "x"), StoreError::InvalidStore},
      {"key of another account", Mutation{"cache", key_of("x", "other"), "put", record_of(key_of("x", "other"))},
       StoreError::InvalidRecord},
      {"accountId of another account", Mutation{"cache", key_of("x"), "put", record_of(key_of("x"), {}, "other")},
       StoreError::InvalidRecord},
      {"key member differs", Mutation{"cache", key_of("x"), "put", record_of(key_of("y"))}, StoreError::InvalidRecord},
      {"value not an object", Mutation{"cache", key_of("x"), "put", base::json::value(5)}, StoreError::InvalidRecord},
      // The field checks come before the blob checks.
      {"asset with wrong key and no blob", Mutation{"assets", key_of("x"), "put", record_of(key_of("y"))},
       StoreError::InvalidRecord},
  };
  for (const Case& c : cases) {
    // The failing change comes last, after a put and an erase that would succeed alone; an
    // unchanged whole_state shows both were undone, and autocommit shows no transaction was left
    // open.
    auto result = commit({{"cache", 1}, {"assets", 0}},
                         {put("cache", "good"), testing::erase("assets", "staged"), c.failing});
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(whole_state(), before) << c.name;
    EXPECT_TRUE(store_.connection->autocommit()) << c.name;
  }
}

TEST_F(CommitTest, ChecksBeforeTheDatabase) {
  // An empty account is refused as InvalidIdentity, and an unknown store name in `expected` is
  // InvalidStore even with no changes.
  EXPECT_EQ(commit({{"cache", 0}}, {put("cache", "a")}, "").error(), StoreError::InvalidIdentity);
  EXPECT_EQ(commit({{"cache", 0}, {"nope", 0}}, {}).error(), StoreError::InvalidStore);
}

// A change with several faults answers the first in the order store name,
// key, membership in `expected`, then kind and value.
TEST_F(CommitTest, FirstFaultOfAChangeDecidesTheError) {
  const std::string foreign = key_of("x", "other");
  struct Case {
    const char* name;
    Mutation change;
    StoreError error;
  };
  const Case cases[] = {
      {"unknown store and foreign key", Mutation{"nope", foreign, "zap", std::nullopt}, StoreError::InvalidStore},
      {"foreign key and store not expected", Mutation{"ai", foreign, "put", record_of(foreign)},
       StoreError::InvalidRecord},
      {"foreign key on delete", Mutation{"cache", foreign, "delete", std::nullopt}, StoreError::InvalidRecord},
      {"store not expected and unknown kind", Mutation{"ai", key_of("x"), "zap", std::nullopt},
       StoreError::InvalidStore},
      {"store not expected and no value", Mutation{"ai", key_of("x"), "put", std::nullopt}, StoreError::InvalidStore},
  };
  for (const Case& c : cases) {
    auto result = commit({{"cache", 0}}, {c.change});
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
  // A generation mismatch is found before any change is looked at.
  EXPECT_EQ(commit({{"cache", 3}}, {Mutation{"nope", foreign, "zap", std::nullopt}}).error(),
            StoreError::LocalConflict);
  // No case wrote anything, so the state is still empty.
  EXPECT_EQ(whole_state(), "");
}

TEST_F(CommitTest, GenerationBeyondTheSignedRangeFails) {
  // cache is stored at the largest signed 64-bit value, so raising it cannot be stored; this is a
  // storage failure and no record is written.
  exec("INSERT INTO generations VALUES('" + std::string(testing::kAccount) + "','cache',9223372036854775807)");
  auto result = commit({{"cache", 9223372036854775807u}}, {put("cache", "a")});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), StoreError::StorageFailed);
  EXPECT_EQ(count("SELECT count(*) FROM records"), 0);
  // A corrupt stored generation is a database failure, not a conflict.
  exec("UPDATE generations SET generation=-4");
  EXPECT_EQ(commit({{"cache", 0}}, {}).error(), StoreError::StorageFailed);
  exec("UPDATE generations SET generation='x'");
  EXPECT_EQ(commit({{"cache", 0}}, {}).error(), StoreError::StorageFailed);
}

TEST_F(CommitTest, FullDatabaseIsStorageFull) {
  // Capping the page count at its current value stops the database from growing, so a
  // 200,000-character member cannot be written.
  exec("PRAGMA max_page_count=" + std::to_string(count("PRAGMA page_count")));
  auto result = commit({{"cache", 0}}, {put("cache", "big", {{"blob", std::string(200'000, 'x')}})});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), StoreError::StorageFull);
  // The failed transaction is closed again.
  EXPECT_TRUE(store_.connection->autocommit());
}

TEST_F(CommitTest, ReceiptsAreStoredReduced) {
  // The stored receipt keeps tail, drops baseState and patches, and replaces resultState by the
  // SHA-256 of its compact JSON.
  auto receipt = record_of(key_of("r"), {{"resultState", parse(R"({"b":1,"a":[2]})")},
                                         {"baseState", 1},
                                         {"patches", base::json::array{}},
                                         {"tail", true}});
  ASSERT_TRUE(commit({{"receipts", 0}}, {Mutation{"receipts", key_of("r"), "put", receipt}}).has_value());
  auto snap = snapshot({"receipts"});
  ASSERT_TRUE(snap.has_value());
  ASSERT_EQ(testing::records_of(*snap, "receipts").size(), 1u);
  const std::string digest = base::sha256_hex(R"({"b":1,"a":[2]})");
  EXPECT_EQ(base::json::write_compact(testing::records_of(*snap, "receipts")[0]),
            R"({"accountId":"acct-1","key":)" + base::json::write_compact(base::json::value(key_of("r"))) +
                R"(,"resultStateSha256":")" + digest + R"(","tail":true})");
}

TEST(CompactReceipt, MemberOrderFollowsRemovals) {
  struct Case {
    const char* input;
    const char* output;
  };
  const std::string null_digest = base::sha256_hex("null");
  const std::string one_digest = base::sha256_hex("1");
  const std::string str_digest = base::sha256_hex("\"s\"");
  // The expected orders match setting resultStateSha256 first, in place if present and otherwise
  // at the end, then removing resultState, baseState and patches, each by moving the last member
  // into its slot. For example {patches,resultState,q} becomes {patches,resultState,q,sha}, then
  // {patches,sha,q}, then {q,sha}.
  const Case cases[] = {
      {R"({"a":0,"resultState":1,"b":0,"baseState":0,"patches":0})", R"({"a":0,"resultStateSha256":"#1","b":0})"},
      {R"({"resultState":1,"x":0})", R"({"resultStateSha256":"#1","x":0})"},
      {R"({"resultStateSha256":"old","resultState":null,"z":0})", R"({"resultStateSha256":"#n","z":0})"},
      {R"({"patches":0,"resultState":"s","q":0})", R"({"q":0,"resultStateSha256":"#s"})"},
      {R"({"baseState":0,"patches":0})", R"({"baseState":0,"patches":0})"},  // no resultState: unchanged
      {R"([1,2])", R"([1,2])"},
  };
  for (const Case& c : cases) {
    std::string expected = c.output;
    for (auto [mark, digest] : {std::pair{"#1", one_digest}, {"#n", null_digest}, {"#s", str_digest}}) {
      // Each two-character mark stands for the digest of the compact JSON 1, null or "s".
      if (auto at = expected.find(mark); at != std::string::npos) expected.replace(at, 2, digest);
    }
    const auto input = parse(c.input);
    auto reduced = compact_receipt(input);
    ASSERT_TRUE(reduced.has_value());
    EXPECT_EQ(base::json::write_compact(*reduced), expected) << c.input;
    // The input value is compared with a fresh parse to show the reduction does not modify it.
    EXPECT_EQ(base::json::write_compact(input), base::json::write_compact(parse(c.input)));  // input untouched
    // A reduced receipt has no resultState left, so reducing it again changes nothing.
    EXPECT_EQ(*compact_receipt(*reduced), *reduced) << "applied once only";
  }
}

class AssetCommitTest : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    // 13 bytes, the size the fractional case spells as 13.0.
    const std::string content = "asset content";
    auto blob = store_asset_bytes(store_, testing::kAccount,
                                  {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}, "text/plain");
    ASSERT_TRUE(blob.has_value());
    blob_ = *blob;
  }

  // A put of record a1 into assets carrying `blob` as its blob member.
  Mutation asset_put(base::json::value blob) { return put("assets", "a1", {{"blob", std::move(blob)}}); }

  NativeBlob blob_;
};

TEST_F(AssetCommitTest, BlobMustNameRegisteredContentOfThisSize) {
  const std::string upper = [&] {
    std::string s = blob_.sha256;
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  }();
  struct Case {
    const char* name;
    std::optional<base::json::value> blob;
    std::optional<StoreError> error;
  };
  const Case cases[] = {
      {"object form", native_blob_to_json(blob_), {}},
      {"array form", base::json::array{base::json::value(blob_.sha256), base::json::value(blob_.bytes), "m"}, {}},
      {"no blob", std::nullopt, StoreError::AssetMissing},
      {"not a blob", base::json::value("x"), StoreError::AssetMissing},
      {"fractional size", base::json::object{{"sha256", blob_.sha256}, {"bytes", 13.0}, {"mime", "m"}},
       StoreError::AssetMissing},
      {"upper-case digest", base::json::object{{"sha256", upper}, {"bytes", blob_.bytes}, {"mime", "m"}},
       StoreError::AssetIntegrity},
      {"other size", base::json::object{{"sha256", blob_.sha256}, {"bytes", blob_.bytes + 1}, {"mime", "m"}},
       StoreError::AssetMissing},
      {"unregistered", base::json::object{{"sha256", std::string(64, 'a')}, {"bytes", 1}, {"mime", "m"}},
       StoreError::AssetMissing},
  };
  std::uint64_t generation = 0;
  // Each successful case raises assets by one, so the next case must expect the new generation;
  // failing cases leave it unchanged.
  for (const Case& c : cases) {
    Mutation change = c.blob ? asset_put(*c.blob) : put("assets", "a1");
    auto result = commit({{"assets", generation}}, {change});
    if (!c.error) {
      ASSERT_TRUE(result.has_value()) << c.name << " " << store_error_name(result.error());
      ++generation;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    }
  }
}

TEST_F(AssetCommitTest, MissingFileIsAssetMissing) {
  // Without the file, or with a folder under its name, commit answers AssetMissing, while
  // read_asset of a missing file answers StorageFailed.
  std::filesystem::remove(store_.assets / blob_.sha256);
  EXPECT_EQ(commit({{"assets", 0}}, {asset_put(native_blob_to_json(blob_))}).error(), StoreError::AssetMissing);
  std::filesystem::create_directory(store_.assets / blob_.sha256);
  EXPECT_EQ(commit({{"assets", 0}}, {asset_put(native_blob_to_json(blob_))}).error(), StoreError::AssetMissing);
}

TEST_F(AssetCommitTest, CommitAndDeleteRemoveTheStagedRow) {
  const std::string staged_row = "INSERT INTO pending_assets VALUES('" + std::string(testing::kAccount) + "','" +
                                 key_of("a1") + "','{}')";
  exec(staged_row);
  // Committing a put under the staged key removes the staged row, and so does a later erase, which
  // also leaves no record.
  ASSERT_TRUE(commit({{"assets", 0}}, {asset_put(native_blob_to_json(blob_))}).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM pending_assets"), 0);
  exec(staged_row);
  ASSERT_TRUE(commit({{"assets", 1}}, {testing::erase("assets", "a1")}).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM pending_assets"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM records"), 0);
}

}  // namespace
}  // namespace store
