/*
 * Exercises read_snapshot through the StoreTest fixture. Each test commits records or inserts raw
 * rows into the records, pending_assets and generations tables, then compares the snapshot against
 * exact compact JSON. The tests pin down argument checks, key ordering and account isolation,
 * selections read in list order with repeats kept, and the reduced metadata form of outbox and
 * backups records. They also cover the text size limit, and check that stored texts come back byte
 * for byte as parsing and rewriting them would give. Raw inserts reach states commit never
 * produces, such as unparsable or non-UTF-8 text and a fractional generation.
 */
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
  // Returns the answer's serialized text as is, so expectations compare whole snapshots byte for
  // byte, member order included.
  static std::string compact(const SnapshotResult& result) { return result.text; }

  // Writes a row straight into records for kAccount, with the key built by key_of, bypassing
  // commit's checks. The value is spliced into the SQL unescaped, so it must contain no single
  // quote.
  void insert_raw(std::string_view store, std::string_view id, std::string_view value) {
    exec("INSERT INTO records VALUES('" + std::string(testing::kAccount) + "','" + std::string(store) + "','" +
         key_of(id) + "','" + std::string(value) + "')");
  }
};

TEST_F(SnapshotTest, EmptyAndUnwrittenStores) {
  // With no stores asked, the answer still has both top-level objects, empty.
  EXPECT_EQ(compact(*snapshot({})), R"({"generations":{},"records":{}})");
  // Stores never written report generation 0 and an empty list. Both maps come out in key order
  // (ai before cache) whatever order the stores were asked in.
  EXPECT_EQ(compact(*snapshot({"cache", "ai"})), R"({"generations":{"ai":0,"cache":0},"records":{"ai":[],"cache":[]}})");
}

TEST_F(SnapshotTest, ChecksComeFirst) {
  // An empty account is refused as InvalidIdentity although the store list is fine; naming "Cache"
  // beside "cache" is refused as InvalidStore.
  EXPECT_EQ(snapshot({"cache"}, {}, {}, "").error(), StoreError::InvalidIdentity);
  EXPECT_EQ(snapshot({"cache", "Cache"}).error(), StoreError::InvalidStore);
}

TEST_F(SnapshotTest, WholeStoreInKeyOrderAndOtherAccountsHidden) {
  // The puts are given as b, a, c, so the key-order expectation cannot pass by insertion order
  // alone.
  ASSERT_TRUE(commit({{"cache", 0}}, {put("cache", "b"), put("cache", "a"), put("cache", "c")}).has_value());
  // The same id under another account, committed for that account; it must not appear in
  // kAccount's snapshot.
  ASSERT_TRUE(commit({{"cache", 0}},
                     {Mutation{"cache", key_of("z", "other"), "put", testing::record_of(key_of("z", "other"), {}, "other")}},
                     "other")
                  .has_value());
  auto snap = snapshot({"cache"});
  ASSERT_TRUE(snap.has_value());
  std::vector<std::string> keys;
  for (const auto& record : testing::records_of(*snap, "cache")) keys.emplace_back(record.at("key").as_string());
  EXPECT_EQ(keys, (std::vector<std::string>{key_of("a"), key_of("b"), key_of("c")}));
}

TEST_F(SnapshotTest, SelectionReadsChosenKeysInListOrder) {
  ASSERT_TRUE(commit({{"outbox", 0}, {"cache", 0}},
                     {put("outbox", "a", {{"resultState", 1}}), put("outbox", "b"), put("cache", "c")})
                  .has_value());
  // The outbox list is b, a key never written, a, then b again. The expected answer is three
  // records: the unknown key is dropped, the repeat is kept and list order is kept. The versions
  // entry names a store not in the stores list, and its foreign key raises no error.
  Selection selection{{"outbox", {key_of("b"), key_of("missing"), key_of("a"), key_of("b")}},
                      {"cache", {}},
                      {"versions", {key_of("ignored", "other")}}};
  // The reduced form applies only to whole stores.
  auto snap = snapshot({"outbox", "cache"}, selection, std::vector<std::string>{"outbox"});
  ASSERT_TRUE(snap.has_value());
  const auto outbox = testing::records_of(*snap, "outbox");
  ASSERT_EQ(outbox.size(), 3u);
  EXPECT_EQ(outbox[0].at("key").as_string(), key_of("b"));
  // resultState survives although outbox is in the metadata list, because selected records are
  // read in full.
  EXPECT_EQ(outbox[1].at("resultState"), 1);
  EXPECT_EQ(outbox[2].at("key").as_string(), key_of("b"));
  EXPECT_TRUE(testing::records_of(*snap, "cache").empty());
  // cache keeps generation 1 from the commit even though its empty selection returned no records.
  EXPECT_EQ(snap->generations.at("cache"), 1u);

  Selection foreign{{"outbox", {key_of("a", "other")}}};
  // A selected key of another account is refused as InvalidRecord, unlike an unknown key, which is
  // skipped.
  EXPECT_EQ(snapshot({"outbox"}, foreign).error(), StoreError::InvalidRecord);
}

TEST_F(SnapshotTest, ReducedFormsOfOutboxAndBackups) {
  // The raw insert keeps member order and the non-ASCII character exactly as written.
  insert_raw("outbox", "o", R"({"a":1,"baseState":2,"resultState":3,"patches":[4],"z":"é"})");
  insert_raw("backups", "b", R"({"document":{"big":1},"keep":true})");
  // Metadata naming only versions leaves outbox in full form, so its text comes back unchanged.
  auto full = snapshot({"outbox", "backups"}, {}, std::vector<std::string>{"versions"});
  EXPECT_EQ(base::json::write_compact(testing::records_of(*full, "outbox")[0]),
            R"({"a":1,"baseState":2,"resultState":3,"patches":[4],"z":"é"})");
  auto reduced = snapshot({"outbox", "backups"}, {}, std::vector<std::string>{"outbox", "backups"});
  ASSERT_TRUE(reduced.has_value());
  const std::string stored = R"({"a":1,"baseState":2,"resultState":3,"patches":[4],"z":"é"})";
  // The reduced outbox record drops baseState, resultState and patches and appends payloadBytes,
  // the byte length of the whole stored text.
  EXPECT_EQ(base::json::write_compact(testing::records_of(*reduced, "outbox")[0]),
            R"({"a":1,"z":"é","payloadBytes":)" + std::to_string(stored.size()) + "}");
  // The reduced backups record loses document and keeps every other member.
  EXPECT_EQ(base::json::write_compact(testing::records_of(*reduced, "backups")[0]), R"({"keep":true})");
}

TEST_F(SnapshotTest, BadStoredTextDependsOnTheForm) {
  insert_raw("outbox", "o", "not json");
  // The same unparsable text gives InvalidRecord in the full form but StorageFailed in the reduced
  // form.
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
  // The committed b comes first; staged records follow in key order (a, then c), and the staged b
  // is also listed.
  EXPECT_EQ(compact(*snap),
            R"({"generations":{"assets":0},"records":{"assets":[{"committed":"b"},{"staged":"a"},{"staged":"c"}]}})");
  auto selected = snapshot({"assets"}, Selection{{"assets", {key_of("a"), key_of("b")}}});
  // A selection returns only committed assets: a exists only as staged and is left out.
  EXPECT_EQ(compact(*selected), R"({"generations":{"assets":0},"records":{"assets":[{"committed":"b"}]}})");
}

// The limit counts every record text read, repeats included; exactly the
// limit passes.
TEST_F(SnapshotTest, SizeLimitBoundary) {
  // wrapper is the record text without padding, so the padded text below is exactly half bytes
  // long.
  const std::string wrapper = R"({"p":""})";
  const std::size_t half = kMaxSnapshotTextBytes / 2;
  insert_raw("outbox", "o", R"({"p":")" + std::string(half - wrapper.size(), 'x') + R"("})");
  // Asking for outbox twice reads the record twice, 2 × half bytes, which is the limit itself when
  // it is even. The answer still lists outbox once.
  auto twice = snapshot({"outbox", "outbox"});
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(parse(twice->text).at("records").as_object().size(), 1u);
  EXPECT_EQ(testing::records_of(*twice, "outbox").size(), 1u);

  insert_raw("cache", "c", "1");
  // One more byte from the cache record pushes the total over the limit.
  EXPECT_EQ(snapshot({"outbox", "outbox", "cache"}).error(), StoreError::ReadTooLarge);
  // Staged asset records do not count.
  exec("INSERT INTO pending_assets VALUES('" + std::string(testing::kAccount) + "','" + key_of("s") + "','2')");
  EXPECT_TRUE(snapshot({"outbox", "outbox", "assets"}).has_value());
}

// Numbers come back exactly as stored, down to the last digit of a double.
TEST_F(SnapshotTest, RecordsReadBackUnchanged) {
  // Numbers at the edges of double precision, negative zero and integers at the 64-bit limits.
  base::json::array numbers;
  for (const char* text : {"0.1", "0.30000000000000004", "1.2345678901234567", "9.876543210987654e-300",
                           "2.2250738585072014e-308", "5e-324", "1.7976931348623157e308", "123456789012.34567",
                           "-0.0", "18446744073709551615", "-9223372036854775808"}) {
    numbers.push_back(parse(text));
  }
  // The text member needs escaping: a non-ASCII letter, a newline and quotes.
  ASSERT_TRUE(commit({{"cache", 0}}, {put("cache", "n", {{"numbers", numbers}, {"text", "\u00e4\n\"q\""}})})
                  .has_value());
  // The stored text is read straight from the row, so the expectation does not depend on how
  // commit serialised it.
  const std::string stored = *read_record_text(*store_.connection, testing::kAccount, "cache", key_of("n")).value();
  auto snap = snapshot({"cache"});
  ASSERT_TRUE(snap.has_value());
  // The snapshot embeds that text unchanged inside the wrapper.
  EXPECT_EQ(compact(*snap), R"({"generations":{"cache":1},"records":{"cache":[)" + stored + "]}}");
}

// Stored texts already in the compact form pass as they stand; any other
// text is read and written again. Either way the answer is byte for byte
// what reading every record into a value and writing the answer gives.
TEST_F(SnapshotTest, AnswersStoredTextsAsReadingAndWritingThemWould) {
  // A mix of texts that are already compact and texts that need rewriting. They cover whitespace,
  // a repeated member, number spellings, escapes, top-level non-objects, deep nesting, an integer
  // beyond the 64-bit range and raw UTF-8.
  const std::string_view texts[] = {
      R"({"a":1,"b":"x","c":[true,null,0.5]})",
      R"({ "a" : 1 })",
      R"({"a":1,"b":2,"a":3})",
      R"({"n":1E2,"m":-0,"f":0.50,"g":1e-7,"h":5.0})",
      R"({"s":"\u00e9\/\u000A\u0001"})",
      "  [1,2]\n",
      R"({"deep":[[[[{"x":[],"y":{}}]]]]})",
      R"("just text")",
      "18446744073709551616",
      "{\"t\":\"caf\xc3\xa9 \xe2\x9c\x93\"}",
  };
  base::json::array records;
  std::string id = "a";
  for (std::string_view text : texts) {
    insert_raw("cache", id, text);
    records.push_back(parse(text));
    // Ids run a, b, c… by bumping the first character, so key order matches the array order.
    ++id[0];
  }
  // ai gets two of the texts in reverse, checking that several stores are joined with each kept in
  // its own key order.
  insert_raw("ai", "a", texts[1]);
  insert_raw("ai", "b", texts[0]);
  const base::json::array ai{parse(texts[1]), parse(texts[0])};

  // One store is written straight into the answer, several are joined.
  const base::json::object one{{"generations", base::json::object{{"cache", 0}}},
                               {"records", base::json::object{{"cache", records}}}};
  const base::json::object two{{"generations", base::json::object{{"ai", 0}, {"cache", 0}}},
                               {"records", base::json::object{{"ai", ai}, {"cache", records}}}};
  // Asking for cache, ai, cache must answer like ai and cache once each, in key order.
  for (const auto& [stores, today] : {std::pair{std::vector<std::string>{"cache"}, one},
                                      std::pair{std::vector<std::string>{"cache", "ai", "cache"}, two}}) {
    auto snap = snapshot(stores);
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(compact(*snap), base::json::write_compact(today));
  }

  // Text that does not read is still refused, whichever way it looks; text
  // that is not UTF-8 is a storage failure, as reading the column has always
  // made it.
  for (std::string_view bad : {R"({"a":1,})", "{\"a\":\"\\x\"}", "[1] [2]"}) {
    insert_raw("ai", "bad", bad);
    EXPECT_EQ(snapshot({"ai"}).error(), StoreError::InvalidRecord) << bad;
    // Each bad text is removed after its check so one case cannot mask the next.
    exec("DELETE FROM records WHERE store='ai'");
  }
  for (std::string_view hex : {"7B2261223A22FF227D", "5BFF5D", "7B2261223A22C3227D"}) {
    // Casting a blob literal to TEXT stores the raw bytes as a text value.
    exec("INSERT INTO records VALUES('" + std::string(testing::kAccount) + "','ai','" + key_of("bad") +
         "',CAST(x'" + std::string(hex) + "' AS TEXT))");
    EXPECT_EQ(snapshot({"ai"}).error(), StoreError::StorageFailed) << hex;
    exec("DELETE FROM records WHERE store='ai'");
  }
}

TEST_F(SnapshotTest, CorruptGenerationIsStorageFailed) {
  // A generation stored as a fractional number makes the whole snapshot fail.
  exec("INSERT INTO generations VALUES('" + std::string(testing::kAccount) + "','cache',1.5)");
  EXPECT_EQ(snapshot({"cache"}).error(), StoreError::StorageFailed);
}

}  // namespace
}  // namespace store
