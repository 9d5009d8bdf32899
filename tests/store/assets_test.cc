/*
 * Tests the asset store: content kept once under its SHA-256 digest in store_.assets and
 * registered per account in native_assets, staging of asset records into pending_assets, reading
 * an asset back by key, and the two JSON forms of a blob. AssetTest extends the shared StoreTest
 * fixture, whose store_, count and exec the tests use. Its helpers store bytes with default mime
 * and account, build a record as the page writes it, and list the asset folder. Each test checks
 * the returned error and also what was left behind in the folder and tables.
 */
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/assets.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/sha256.h"
#include "store_test_support.h"

namespace store {
namespace {

using testing::key_of;
using testing::parse;

// An empty view gives an empty vector, which the store accepts as a zero-byte asset.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class AssetTest : public testing::StoreTest {
 protected:
  // Defaults let most tests name only the content; the account and mime are varied only where a
  // test is about them.
  StoreResult<NativeBlob> store_bytes(std::string_view content, std::string_view mime = "text/plain",
                                      std::string_view account = testing::kAccount) {
    return store_asset_bytes(store_, account, bytes_of(content), mime);
  }

  // An asset record of `id` as the page writes it.
  base::json::value asset_record(std::string_view id, base::json::object extra = {}) {
    base::json::object record{{"key", key_of(id)},
                              {"accountId", testing::kAccount},
                              {"assetId", id},
                              {"metadata", base::json::object{}}};
    // Members of `extra` overwrite the same-named defaults or are appended after them, so one
    // field can be broken at a time; the staging test shows "status" and "extra" landing after
    // "metadata".
    for (auto& member : extra) record[member.key()] = member.value();
    return record;
  }

  std::vector<std::string> asset_files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(store_.assets)) {
      names.push_back(entry.path().filename().string());
    }
    // Sorted so a comparison with an expected vector does not depend on the order the directory is
    // read in.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(AssetTest, SameContentIsOneFileSharedAcrossAccounts) {
  auto first = store_bytes("hello", "text/plain");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(base::json::write_compact(native_blob_to_json(*first)),
            R"({"sha256":")" + base::sha256_hex("hello") + R"(","bytes":5,"mime":"text/plain"})");
  auto again = store_bytes("hello", "application/other");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->sha256, first->sha256);
  EXPECT_EQ(again->mime, "application/other");
  // Three stores of "hello" leave one file and two native_assets rows, one per account; the repeat
  // for kAccount adds no row, yet its answer carries the mime it was called with.
  ASSERT_TRUE(store_bytes("hello", "text/plain", "second").has_value());

  EXPECT_EQ(asset_files(), std::vector<std::string>{first->sha256});
  EXPECT_EQ(count("SELECT count(*) FROM native_assets"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM native_assets WHERE account='second' AND bytes=5"), 1);

  auto empty = store_bytes("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->bytes, 0u);
}

TEST_F(AssetTest, LimitsOnContentMimeAndAccount) {
  // Bounds: exactly kMaxAssetBytes is taken and one more is AssetTooLarge; a 200-character mime is
  // taken and 201 is InvalidRecord; an empty account is InvalidIdentity.
  const std::vector<std::uint8_t> largest(kMaxAssetBytes, 7);
  EXPECT_TRUE(store_asset_bytes(store_, testing::kAccount, largest, "m").has_value());
  const std::vector<std::uint8_t> too_large(kMaxAssetBytes + 1, 7);
  EXPECT_EQ(store_asset_bytes(store_, testing::kAccount, too_large, "m").error(), StoreError::AssetTooLarge);
  EXPECT_TRUE(store_bytes("x", std::string(200, 'm')).has_value());
  EXPECT_EQ(store_bytes("x", std::string(201, 'm')).error(), StoreError::InvalidRecord);
  EXPECT_EQ(store_bytes("x", "m", "").error(), StoreError::InvalidIdentity);
}

// A write that fails part-way (here: past the file-size limit) answers a
// storage failure, registers nothing and leaves no temporary file behind.
TEST_F(AssetTest, FailedWriteLeavesNothingBehind) {
  const std::size_t kLimit = 4096;
  // Forking keeps the file-size limit and the ignored SIGXFSZ to the child; with the signal
  // ignored, a write past the limit fails with an error instead of ending the process. The content
  // is twice the limit, so the write fails part-way.
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::vector<std::uint8_t> content(2 * kLimit, 1);
    auto stored = store_asset_bytes(store_, testing::kAccount, content, "m");
    // _exit skips the test framework's exit handlers in the child; the exit code reports whether
    // the answer was StorageFailed.
    _exit(!stored && stored.error() == StoreError::StorageFailed ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent checks the shared folder and database after the child has ended.
  EXPECT_TRUE(asset_files().empty());
  EXPECT_EQ(count("SELECT count(*) FROM native_assets"), 0);
}

TEST_F(AssetTest, AlteredFileUnderTheDigestIsNeverOverwritten) {
  auto blob = store_bytes("original");
  ASSERT_TRUE(blob.has_value());
  std::ofstream(store_.assets / blob->sha256, std::ios::trunc) << "tampered";
  // The existing file no longer matches its digest, so storing the same content again answers
  // AssetIntegrity and leaves the altered bytes in place.
  EXPECT_EQ(store_bytes("original").error(), StoreError::AssetIntegrity);
  std::ifstream in(store_.assets / blob->sha256);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "tampered");

  // A folder under the digest's name cannot be read.
  std::filesystem::create_directory(store_.assets / base::sha256_hex("other"));
  EXPECT_EQ(store_bytes("other").error(), StoreError::StorageFailed);
}

TEST_F(AssetTest, StagedRecordGetsBlobStatusAndFlag) {
  auto record = asset_record("a1", {{"status", "remote"}, {"extra", 1}});
  // Staging forces "status" to "local", keeps unknown members such as "extra", and appends the
  // blob and "recoveredStaging":true, as the expected text shows.
  auto blob = stage_asset(store_, testing::kAccount, bytes_of("data"), "image/png", record);
  ASSERT_TRUE(blob.has_value());
  auto statement = store_.connection->prepare("SELECT value FROM pending_assets");
  ASSERT_TRUE(statement->step().value());
  // The key is serialised as a JSON string so it is encoded the same way as in the stored row.
  const std::string key_json = base::json::write_compact(base::json::value(key_of("a1")));
  EXPECT_EQ(*statement->text(0), R"({"key":)" + key_json +
                                     R"(,"accountId":"acct-1","assetId":"a1","metadata":{},"status":"local","extra":1,)"
                                     R"("blob":{"sha256":")" +
                                         blob->sha256 + R"(","bytes":4,"mime":"image/png"},"recoveredStaging":true})");
}

TEST_F(AssetTest, StagingRefusesBadRecordsAndTakenKeys) {
  struct Case {
    const char* name;
    base::json::value record;
    StoreError error;
  };
  const Case cases[] = {
      {"not an object", base::json::value(1), StoreError::InvalidRecord},
      {"metadata not an object", asset_record("a1", {{"metadata", base::json::array{}}}), StoreError::InvalidRecord},
      {"assetId differs", asset_record("a1", {{"assetId", "a2"}}), StoreError::InvalidRecord},
      {"accountId differs", asset_record("a1", {{"accountId", "other"}}), StoreError::InvalidRecord},
      {"key of another account", asset_record("a1", {{"key", key_of("a1", "other")}}), StoreError::InvalidRecord},
      {"key not a string", asset_record("a1", {{"key", 3}}), StoreError::InvalidRecord},
  };
  for (const Case& c : cases) {
    auto result = stage_asset(store_, testing::kAccount, bytes_of("unused"), "m", c.record);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
  // Every bad record is refused before any content is written.
  EXPECT_TRUE(asset_files().empty());

  ASSERT_TRUE(stage_asset(store_, testing::kAccount, bytes_of("one"), "m", asset_record("a1")).has_value());
  EXPECT_EQ(stage_asset(store_, testing::kAccount, bytes_of("two"), "m", asset_record("a1")).error(),
            StoreError::LocalConflict);
  // A committed record under a2 makes that key taken just as a staged row does.
  exec("INSERT INTO records VALUES('acct-1','assets','" + key_of("a2") + "','{}')");
  EXPECT_EQ(stage_asset(store_, testing::kAccount, bytes_of("three"), "m", asset_record("a2")).error(),
            StoreError::LocalConflict);
  // The content of a refused staging stays stored and registered.
  EXPECT_EQ(asset_files().size(), 3u);
  EXPECT_EQ(count("SELECT count(*) FROM native_assets"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM pending_assets"), 1);
}

TEST_F(AssetTest, ReadPrefersTheCommittedRecordAndVerifiesTheFile) {
  auto staged = stage_asset(store_, testing::kAccount, bytes_of("staged content"), "m", asset_record("a1"));
  ASSERT_TRUE(staged.has_value());
  auto read = read_asset(store_, testing::kAccount, key_of("a1"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, "staged content");

  // After a commit under the same key, reading answers the committed blob's content.
  auto committed = store_bytes("committed content");
  ASSERT_TRUE(commit({{"assets", 0}},
                     {Mutation{"assets", key_of("a1"), "put",
                               testing::record_of(key_of("a1"), {{"blob", native_blob_to_json(*committed)}})}})
                  .has_value());
  EXPECT_EQ(*read_asset(store_, testing::kAccount, key_of("a1")), "committed content");

  // Truncated, altered, then deleted.
  const auto file = store_.assets / committed->sha256;
  // A shorter file and an altered one of the same length both fail the digest check; a removed
  // file is a storage failure instead.
  std::ofstream(file, std::ios::trunc) << "committed";
  EXPECT_EQ(read_asset(store_, testing::kAccount, key_of("a1")).error(), StoreError::AssetIntegrity);
  std::ofstream(file, std::ios::trunc) << "COMMITTED content";
  EXPECT_EQ(read_asset(store_, testing::kAccount, key_of("a1")).error(), StoreError::AssetIntegrity);
  std::filesystem::remove(file);
  EXPECT_EQ(read_asset(store_, testing::kAccount, key_of("a1")).error(), StoreError::StorageFailed);
}

TEST_F(AssetTest, ReadRefusesRecordsWithoutAUsableBlob) {
  auto blob = store_bytes("content");
  ASSERT_TRUE(blob.has_value());
  std::string upper = blob->sha256;
  // An upper-case copy of a valid digest, to show that the digest must be lower-case hex.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    std::string value;
    StoreError error;
  };
  const Case cases[] = {
      {"not JSON", "{", StoreError::InvalidRecord},
      {"no blob", R"({"a":1})", StoreError::AssetMissing},
      {"blob of two elements", R"({"blob":["x",1]})", StoreError::AssetMissing},
      {"upper-case digest", R"({"blob":[")" + upper + R"(",7,"m"]})", StoreError::AssetIntegrity},
      {"size differs from registration", R"({"blob":[")" + blob->sha256 + R"(",8,"m"]})", StoreError::AssetMissing},
      {"unregistered", R"({"blob":[")" + std::string(64, 'b') + R"(",7,"m"]})", StoreError::AssetMissing},
  };
  for (const Case& c : cases) {
    // Cleared each time so exactly one pending row exists under key "k" per case.
    exec("DELETE FROM pending_assets");
    exec("INSERT INTO pending_assets VALUES('acct-1','" + key_of("k") + "','" + c.value + "')");
    auto result = read_asset(store_, testing::kAccount, key_of("k"));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
  EXPECT_EQ(read_asset(store_, testing::kAccount, key_of("none")).error(), StoreError::AssetMissing);
  // A missing key is AssetMissing, while a key of another account is refused as InvalidRecord.
  EXPECT_EQ(read_asset(store_, testing::kAccount, key_of("k", "other")).error(), StoreError::InvalidRecord);
}

TEST(NativeBlobJson, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    bool ok;
  };
  // The object form allows extra members; the array form needs exactly three elements; bytes must
  // be a non-negative integer, so -1, 3.0 and "3" fail.
  const Case cases[] = {
      {R"({"sha256":"s","bytes":3,"mime":"m","other":1})", true},
      {R"(["s",3,"m"])", true},
      {R"(["s",3])", false},
      {R"(["s",3,"m",4])", false},
      {R"({"sha256":"s","bytes":-1,"mime":"m"})", false},
      {R"({"sha256":"s","bytes":3.0,"mime":"m"})", false},
      {R"({"sha256":"s","bytes":"3","mime":"m"})", false},
      {R"({"sha256":"s","mime":"m"})", false},
      {R"("s")", false},
  };
  for (const Case& c : cases) EXPECT_EQ(native_blob_from_json(parse(c.json)).has_value(), c.ok) << c.json;
}

}  // namespace
}  // namespace store
