/*
 * Drives the store commands end to end through a framework test harness. The fixture's app setup
 * opens a store in a temporary folder and registers every row of kCommands with the invoke
 * handler. Tests call commands with JSON values or with raw argument text. They cover argument
 * refusals, duplicate-member rules in commit arguments, strict base64 and a size cap for assets,
 * history actions, and poisoning after a command throws while holding the store lock. Concurrency
 * tests check that two simultaneous commits serialize and that read-only snapshots see only whole
 * commits and never wait on an open write.
 */
#include "store/store_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/base64.h"
#include "framework/testing/harness.h"
#include "store/record_store.h"
#include "store/store_frame.h"
#include "store/assets.h"
#include "store_test_support.h"

namespace store {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;
using testing::key_of;

// Pairs a command name with its task body; kCommands feeds both dispatch and the harness's list of
// permitted names.
struct CommandRow {
  std::string_view name;
  framework::AnyTaskBody body;
};

// A command that dies while holding the store lock, as a job with a broken
// invariant would.
framework::Reply zor_test_crash_holding_lock(framework::App& app, const framework::Invocation&) {
  // Takes the store lock and throws while it is held, so the lock is released only by unwinding;
  // the test below expects the store to be poisoned afterwards.
  auto locked = app.state<RecordStoreState>()->store.lock();
  throw std::logic_error("broken invariant");
}

// Every name here is both dispatched by make_builder and permitted by command_names, so adding a
// command takes one row.
constexpr CommandRow kCommands[] = {
    {"zor_native_snapshot", &zor_native_snapshot},
    {"zor_native_commit", &zor_native_commit},
    {"zor_native_write_asset", &zor_native_write_asset},
    {"zor_native_read_asset", &zor_native_read_asset},
    {"zor_native_history", &zor_native_history},
    {"zor_test_crash_holding_lock", &zor_test_crash_holding_lock},
};

class StoreCommandsTest : public ::testing::Test {
 protected:
  // The harness gets a context permitting exactly the kCommands names, and ready() is called
  // before any test body runs.
  StoreCommandsTest() : harness_(make_builder(), framework::testing::permissive_context(command_names())) {
    harness_.ready();
  }

  framework::AppBuilder make_builder() {
    framework::AppBuilder builder;
    builder
        .setup([this](framework::App& app) -> std::expected<void, std::string> {
          auto store = open_store(temp_.path());
          // A failed open becomes setup's error text through the store error's name.
          if (!store) return std::unexpected(std::string(store_error_name(store.error())));
          // The store is moved into shared state that command bodies and state() reach through
          // app.state<RecordStoreState>().
          app.manage(std::make_shared<RecordStoreState>(std::move(*store)));
          return {};
        })
        .invoke_handler([](framework::App& app, framework::Invocation&& invocation) {
          // A matching name spawns the body as a task, passing kStoreFailure, and reports the
          // invocation as handled; no match returns false.
          for (const CommandRow& row : kCommands) {
            if (invocation.command == row.name) {
              framework::spawn_command_task(app, std::move(invocation), kStoreFailure, row.body);
              return true;
            }
          }
          return false;
        });
    return builder;
  }

  static std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const CommandRow& row : kCommands) names.emplace_back(row.name);
    return names;
  }

  framework::Reply call(const std::string& command, value args) { return harness_.call(command, std::move(args)); }

  std::string compact(const framework::Reply& reply) {
    // Flattens a reply to compact JSON or to "error: " plus its text, so successes and failures
    // compare as single strings.
    return reply ? base::json::write_compact(*reply) : "error: " + reply.error();
  }

  static value record(std::string_view id, object extra = {}) { return testing::record_of(key_of(id), std::move(extra)); }

  // A change in object form; the tests also use the four-element array form [store, key, kind,
  // value].
  static value put_change(std::string_view store, std::string_view id) {
    return object{{"store", store}, {"key", key_of(id)}, {"kind", "put"}, {"value", record(id)}};
  }

  // The shared store state that setup registered, for checks beside the commands such as
  // is_poisoned.
  RecordStoreState& state() { return *harness_.app().state<RecordStoreState>(); }

  // Declared before harness_, and members are built in declaration order, so the folder exists
  // when setup opens the store in it.
  testing::TempFolder temp_;
  framework::testing::Harness harness_;
};

TEST_F(StoreCommandsTest, CommitThenSnapshotThroughTheDispatcher) {
  // Uses each change form: an object put on outbox, an array put on cache, and an array delete of
  // a key never written, which is accepted.
  auto committed = call("zor_native_commit",
                        object{{"account", testing::kAccount},
                               {"expected", object{{"outbox", 0}, {"cache", 0}}},
                               {"changes", array{put_change("outbox", "a"),
                                                 array{"cache", key_of("c"), "put", record("c")},
                                                 array{"cache", key_of("gone"), "delete", nullptr}}}});
  // Each store named in expected moves from 0 to 1.
  EXPECT_EQ(compact(committed), R"({"cache":1,"outbox":1})");

  // selection and metadata null read as absent.
  for (value extra : {value(object{}), value(object{{"selection", nullptr}, {"metadata", nullptr}})}) {
    object args{{"account", testing::kAccount}, {"stores", array{"outbox", "cache"}}};
    for (auto& member : extra.as_object()) args[member.key()] = member.value();
    auto snap = call("zor_native_snapshot", args);
    ASSERT_TRUE(snap.has_value()) << snap.error();
    EXPECT_EQ(base::json::write_compact(snap->at("generations")), R"({"cache":1,"outbox":1})");
    // Only the outbox put exists there, whichever form the optional members took.
    EXPECT_EQ(snap->at("records").at("outbox").as_array().size(), 1u);
  }

  // Expecting outbox at 0 after it reached 1 fails as local_conflict even with no changes.
  auto conflict = call("zor_native_commit", object{{"account", testing::kAccount},
                                                   {"expected", object{{"outbox", 0}}},
                                                   {"changes", array{}}});
  EXPECT_EQ(compact(conflict), "error: local_conflict");
}

TEST_F(StoreCommandsTest, WriteAndReadAssetThroughTheDispatcher) {
  const std::string content = "some bytes";
  auto written = call("zor_native_write_asset", object{{"account", testing::kAccount},
                                                        {"bytes", base::base64_encode(content)},
                                                        {"mime", "text/plain"},
                                                        {"record", object{{"key", key_of("a1")},
                                                                          {"accountId", testing::kAccount},
                                                                          {"assetId", "a1"},
                                                                          {"metadata", object{}}}}});
  ASSERT_TRUE(written.has_value()) << written.error();
  // bytes is the decoded length: ten for "some bytes".
  EXPECT_EQ(written->at("bytes"), 10);
  auto read = call("zor_native_read_asset", object{{"account", testing::kAccount}, {"key", key_of("a1")}});
  ASSERT_TRUE(read.has_value()) << read.error();
  // The read answer is the content, base64-encoded again.
  EXPECT_EQ(read->as_string(), base::base64_encode(content));

  // A record of null stores the content without staging anything.
  auto plain = call("zor_native_write_asset", object{{"account", testing::kAccount},
                                                      {"bytes", ""},
                                                      {"mime", "m"},
                                                      {"record", nullptr}});
  // With no record, the answer is only the digest of the empty content, its byte count and the
  // mime.
  EXPECT_EQ(compact(plain),
            R"({"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","bytes":0,"mime":"m"})");
}

TEST_F(StoreCommandsTest, Base64MustBeStrictAndTheTextSmallEnough) {
  struct Case {
    std::string bytes;
    std::string answer;
  };
  // kMaxAssetTextBytes bounds the length of the base64 text. A text of exactly the limit (limit −
  // 1 letters plus "!") passes the check and fails decoding; one character more is refused as
  // asset_too_large.
  const Case cases[] = {
      {"aGk", "error: invalid_record"},        // no padding
      {"aGk=\n", "error: invalid_record"},     // line break
      {"aGl=", "error: invalid_record"},       // non-zero trailing bits
      // Passes the size check, so it is decoded (and refused).
      {std::string(kMaxAssetTextBytes - 1, 'A') + "!", "error: invalid_record"},
      // Refused before any decoding.
      {std::string(kMaxAssetTextBytes + 1, '!'), "error: asset_too_large"},
  };
  for (const Case& c : cases) {
    auto reply = call("zor_native_write_asset",
                      object{{"account", testing::kAccount}, {"bytes", c.bytes}, {"mime", "m"}});
    // Only the first eight characters are printed on failure, since the long cases differ only in
    // length.
    EXPECT_EQ(compact(reply), c.answer) << c.bytes.substr(0, 8);
  }
}

// Faulty arguments are refused with the framework's text naming the
// argument and the command; nothing runs.
TEST_F(StoreCommandsTest, FaultyArgumentsNameTheArgument) {
  struct Case {
    const char* command;
    value args;
    std::string_view argument;
  };
  // A valid commit; each case replaces one member to break it.
  const object good_commit{{"account", "a"}, {"expected", object{}}, {"changes", array{}}};
  // Takes base by value, so good_commit is unchanged across cases.
  auto with = [](object base, std::string_view key, value v) {
    base[key] = std::move(v);
    return value(std::move(base));
  };
  // Generations must be non-negative integers, so -1, 1.0 and "1" are refused. Changes must be an
  // array whose items are complete objects or four-element arrays. A missing account is blamed on
  // account, and history needs options present even though null is allowed.
  const Case cases[] = {
      {"zor_native_commit", with(good_commit, "expected", object{{"cache", -1}}), "expected"},
      {"zor_native_commit", with(good_commit, "expected", object{{"cache", 1.0}}), "expected"},
      {"zor_native_commit", with(good_commit, "expected", object{{"cache", "1"}}), "expected"},
      {"zor_native_commit", with(good_commit, "changes", object{}), "changes"},
      {"zor_native_commit", with(good_commit, "changes", array{5}), "changes"},
      {"zor_native_commit", with(good_commit, "changes", array{array{"cache", "k", "put"}}), "changes"},
      {"zor_native_commit", with(good_commit, "changes", array{array{"cache", "k", "put", nullptr, 1}}), "changes"},
      {"zor_native_commit", with(good_commit, "changes", array{object{{"store", "cache"}, {"key", "k"}}}), "changes"},
      {"zor_native_commit",
       with(good_commit, "changes", array{object{{"store", "cache"}, {"key", 1}, {"kind", "put"}}}), "changes"},
      {"zor_native_commit", object{{"expected", object{}}, {"changes", array{}}}, "account"},
      {"zor_native_snapshot", object{{"account", "a"}, {"stores", "cache"}}, "stores"},
      {"zor_native_snapshot", object{{"account", "a"}, {"stores", array{}}, {"selection", object{{"cache", "k"}}}},
       "selection"},
      {"zor_native_snapshot", object{{"account", "a"}, {"stores", array{}}, {"metadata", array{1}}}, "metadata"},
      {"zor_native_write_asset", object{{"account", "a"}, {"bytes", "", }, {"mime", 5}}, "mime"},
      {"zor_native_read_asset", object{{"account", "a"}}, "key"},
      {"zor_native_history", object{{"account", "a"}, {"action", "get"}}, "options"},
      {"zor_native_history", object{{"account", "a"}, {"action", 1}, {"options", nullptr}}, "action"},
  };
  for (const Case& c : cases) {
    auto reply = call(c.command, c.args);
    ASSERT_FALSE(reply.has_value()) << base::json::write_compact(c.args);
    // Only the prefix is compared; the text after it is the framework's own detail.
    const std::string prefix =
        "invalid args `" + std::string(c.argument) + "` for command `" + std::string(c.command) + "`: ";
    EXPECT_EQ(reply.error().substr(0, prefix.size()), prefix) << reply.error();
  }
  // An empty store list with no optional members succeeds, so each refusal above comes from the
  // faulty member alone.
  EXPECT_EQ(call("zor_native_snapshot", object{{"account", "a"}, {"stores", array{}}}).value(),
            (object{{"generations", object{}}, {"records", object{}}}));
}

// Commit arguments written as text, the way a page sends them: $A stands
// for the account, $K for the key text of "k" and $R for a record of it, all
// as JSON strings or objects.
std::string commit_text(std::string_view expected, std::string_view changes) {
  const std::string account = base::json::write_compact(value(testing::kAccount));
  const std::string key = base::json::write_compact(value(key_of("k")));
  std::string text = R"({"account":$A,"expected":)" + std::string(expected) + R"(,"changes":[)" +
                     std::string(changes) + "]}";
  // $R is filled first because its fill contains $A and $K, which the later passes then replace.
  const std::pair<std::string_view, std::string> fills[] = {
      {"$R", R"({"accountId":$A,"key":$K})"}, {"$A", account}, {"$K", key}};
  for (const auto& [marker, fill] : fills) {
    // Searching resumes after the inserted text, so a fill is never rescanned for its own marker.
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + fill.size())) {
      text.replace(at, marker.size(), fill);
    }
  }
  return text;
}

// A change object that names one of its members twice is refused with the
// framework's text naming `changes`, and nothing is written. Repeats of other
// members, and inside the other arguments and the records, keep the reader's
// rule: first place, last value.
TEST_F(StoreCommandsTest, RepeatedMembersOfAChangeAreRefused) {
  // Every refusal shares this prefix and ends by naming the repeated member in backquotes.
  const std::string refused = "error: invalid args `changes` for command `zor_native_commit`: duplicate field ";
  // The cases run in order on one store, so generations build on earlier successes. Refusals write
  // nothing and the ignored-member case takes cache to 1. The expected member repeated as 7 then 1
  // checks against 1 and gives 2. The record case expects 2 and gives 3.
  const struct {
    std::string_view expected;
    std::string_view changes;
    std::string answer;
  } cases[] = {
      {R"({"cache":0})", R"({"store":"cache","key":$K,"kind":"put","store":"outbox","value":$R})", refused + "`store`"},
      {R"({"cache":0})", R"({"store":"cache","key":$K,"key":$K,"kind":"put","value":$R})", refused + "`key`"},
      {R"({"cache":0})", R"({"store":"cache","key":$K,"kind":"put","kind":"put","value":$R})", refused + "`kind`"},
      {R"({"cache":0})", R"({"store":"cache","key":$K,"kind":"put","value":$R,"value":$R})", refused + "`value`"},
      // The first change is good; the argument is refused as a whole.
      {R"({"cache":0})", R"({"store":"cache","key":$K,"kind":"put","value":$R},["cache",$K,"put",$R],)"
                         R"({"kind":"delete","store":"cache","key":$K,"kind":"delete"})",
       refused + "`kind`"},
      // Members the change ignores may repeat.
      {R"({"cache":0})", R"({"store":"cache","key":$K,"kind":"put","value":$R,"n":1,"n":2})", R"({"cache":1})"},
      // The later generation counts.
      {R"({"cache":7,"cache":1})", R"(["cache",$K,"put",$R])", R"({"cache":2})"},
      // Inside a record the later value counts, in the first place.
      {R"({"cache":2})", R"({"store":"cache","key":$K,"kind":"put","value":{"accountId":$A,"t":1,"key":$K,"t":2}})",
       R"({"cache":3})"},
  };
  for (const auto& c : cases) {
    const std::string args = commit_text(c.expected, c.changes);
    // call_text sends the argument text unparsed, so repeated members reach the command's reader.
    EXPECT_EQ(compact(harness_.call_text("zor_native_commit", args)), c.answer) << args;
  }
  // Only the last put survives in cache; outbox stays at 0 because the change naming it was
  // refused.
  auto snap = call("zor_native_snapshot", object{{"account", testing::kAccount}, {"stores", array{"cache", "outbox"}}});
  ASSERT_TRUE(snap.has_value()) << snap.error();
  // In the record, t keeps its first position after accountId but carries the later value 2.
  EXPECT_EQ(base::json::write_compact(*snap),
            R"({"generations":{"cache":3,"outbox":0},"records":{"cache":[{"accountId":"acct-1","t":2,)"
            R"("key":"[\"acct-1\",\"k\"]"}],"outbox":[]}})");
}

// An asset record's blob that names "sha256", "bytes" or "mime" twice does
// not read as a blob: the commit answers "asset_missing", in either form of
// the change. Other members of the blob may repeat.
TEST_F(StoreCommandsTest, RepeatedMembersOfABlobAreRefused) {
  // Writes content without a record, so the blob below can name an existing digest.
  auto written = call("zor_native_write_asset",
                      object{{"account", testing::kAccount}, {"bytes", base::base64_encode("abc")}, {"mime", "m"}});
  ASSERT_TRUE(written.has_value()) << written.error();
  const std::string sha256 = base::json::write_compact(written->at("sha256"));
  // record is left open after mime so each case appends its own last member and the closing
  // braces.
  const std::string record = R"({"accountId":$A,"key":$K,"blob":{"sha256":)" + sha256 + R"(,"bytes":3,"mime":"m")";
  // Every case expects assets at 0. The first two repeat mime and bytes inside the blob in object
  // and array form, and fail. The third repeats a member the blob does not interpret and raises
  // assets to 1.
  const struct {
    std::string changes;
    std::string answer;
  } cases[] = {
      {R"({"store":"assets","key":$K,"kind":"put","value":)" + record + R"(,"mime":"m"}}})", "error: asset_missing"},
      {R"(["assets",$K,"put",)" + record + R"(,"bytes":3}}])", "error: asset_missing"},
      {R"({"store":"assets","key":$K,"kind":"put","value":)" + record + R"(,"x":1,"x":2}}})", R"({"assets":1})"},
  };
  for (const auto& c : cases) {
    const std::string args = commit_text(R"({"assets":0})", c.changes);
    EXPECT_EQ(compact(harness_.call_text("zor_native_commit", args)), c.answer) << args;
  }
}

TEST_F(StoreCommandsTest, HistoryActionsThroughTheDispatcher) {
  // Each call sends account, action and options; options is present even when null.
  auto history = [&](const char* action, value options) {
    return compact(call("zor_native_history",
                        object{{"account", testing::kAccount}, {"action", action}, {"options", std::move(options)}}));
  };
  // A fresh store holds no bytes of either kind.
  EXPECT_EQ(history("budget", nullptr),
            R"({"jsonBytes":0,"assetBytes":0,"portableLimitBytes":209715200,"safe":true})");
  EXPECT_EQ(history("page", object{{"workspaceId", "ws"}}), R"({"rows":[],"nextBefore":null})");
  EXPECT_EQ(history("get", object{{"key", key_of("v")}}), "null");
  EXPECT_EQ(history("receiptMatch", object{{"key", key_of("r")}}), "false");
  // Action names are matched with case: "Maintain" is refused although "maintain" works.
  EXPECT_EQ(history("Maintain", nullptr), "error: invalid_record");
  // maintain accepts options 5 and, on an empty store, reports nothing processed and done.
  auto step = call("zor_native_history", object{{"account", testing::kAccount}, {"action", "maintain"}, {"options", 5}});
  ASSERT_TRUE(step.has_value()) << step.error();
  EXPECT_EQ(step->at("processed"), 0);
  EXPECT_EQ(step->at("done"), true);
  // An empty account gives invalid_identity rather than the refusal an unknown action x would
  // give.
  EXPECT_EQ(compact(call("zor_native_history", object{{"account", ""}, {"action", "x"}, {"options", nullptr}})),
            "error: invalid_identity");
}

TEST_F(StoreCommandsTest, AbnormalEndPoisonsTheStoreForGood) {
  auto crashed = call("zor_test_crash_holding_lock", object{});
  // The throw inside the locked region comes back as storage_failed and leaves the store poisoned.
  EXPECT_EQ(compact(crashed), "error: storage_failed");
  ASSERT_TRUE(state().store.is_poisoned());
  // Every command then answers storage_failed, including a snapshot of no stores, which succeeds
  // on a healthy store.
  const std::pair<const char*, value> calls[] = {
      {"zor_native_snapshot", object{{"account", "a"}, {"stores", array{}}}},
      {"zor_native_commit", object{{"account", "a"}, {"expected", object{}}, {"changes", array{}}}},
      {"zor_native_write_asset", object{{"account", "a"}, {"bytes", ""}, {"mime", "m"}}},
      {"zor_native_read_asset", object{{"account", "a"}, {"key", key_of("k", "a")}}},
      {"zor_native_history", object{{"account", "a"}, {"action", "maintain"}, {"options", nullptr}}},
      {"zor_native_history", object{{"account", "a"}, {"action", "budget"}, {"options", nullptr}}},
  };
  for (const auto& [command, args] : calls) EXPECT_EQ(compact(call(command, args)), "error: storage_failed") << command;
}

TEST_F(StoreCommandsTest, ConcurrentCommitsRunOneAfterTheOther) {
  const value args = object{{"account", testing::kAccount},
                            {"expected", object{{"cache", 0}}},
                            {"changes", array{put_change("cache", "x")}}};
  // Both commits start before either is awaited and both expect cache at 0, so one answers
  // {"cache":1} and the other local_conflict.
  auto first = harness_.start("zor_native_commit", args);
  auto second = harness_.start("zor_native_commit", args);
  std::vector<std::string> answers{compact(harness_.wait(first)), compact(harness_.wait(second))};
  // Sorted because which commit wins is not fixed.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"error: local_conflict", R"({"cache":1})"}));
}

// A snapshot never waits for an open write transaction and never sees part
// of it.
TEST_F(StoreCommandsTest, SnapshotReadsBesideAnOpenWrite) {
  ASSERT_TRUE(call("zor_native_commit", object{{"account", testing::kAccount},
                                                {"expected", object{{"cache", 0}}},
                                                {"changes", array{put_change("cache", "a")}}})
                  .has_value());
  // A second connection on the same database file, outside the store's lock.
  auto writer = Connection::open((temp_.path() / "zor.sqlite").string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(writer.has_value());
  // BEGIN IMMEDIATE takes the write lock; the transaction deletes every record and sets every
  // generation to 9, and is left uncommitted.
  ASSERT_TRUE((*writer)->execute_batch("BEGIN IMMEDIATE; DELETE FROM records; UPDATE generations SET generation=9;")
                  .has_value());
  // The snapshot still sees generation 1 and the one record, so it read the committed state
  // without blocking on the writer.
  auto snap = call("zor_native_snapshot", object{{"account", testing::kAccount}, {"stores", array{"cache"}}});
  ASSERT_TRUE(snap.has_value()) << snap.error();
  EXPECT_EQ(snap->at("generations").at("cache"), 1);
  EXPECT_EQ(snap->at("records").at("cache").as_array().size(), 1u);
  // Rolled back so the open write never lands.
  ASSERT_TRUE((*writer)->execute_batch("ROLLBACK").has_value());
}

// Commits that each add three records race with snapshots: every snapshot
// sees whole commits only (generation g goes with exactly 3g records).
TEST(StoreFrame, SnapshotsSeeWholeCommitsOnly) {
  testing::TempFolder temp;
  auto opened = open_store(temp.path());
  ASSERT_TRUE(opened.has_value());
  // State built directly, without the harness, so two threads can share it.
  RecordStoreState state(std::move(*opened));
  constexpr int kCommits = 40;
  std::atomic<bool> done{false};
  // Commit i expects generation i and adds keys 3i to 3i+2, leaving 3(i+1) records at generation
  // i+1. For example, commit 0 adds keys 0, 1 and 2 and raises cache to 1.
  std::thread committer([&] {
    for (int i = 0; i < kCommits; ++i) {
      auto result = with_locked_store(state, [&](RecordStore& store) -> StoreResult<value> {
        std::vector<Mutation> changes;
        for (int j = 0; j < 3; ++j) changes.push_back(testing::put("cache", std::to_string(i * 3 + j)));
        auto raised = commit_changes(store, testing::kAccount, {{"cache", static_cast<std::uint64_t>(i)}}, changes);
        if (!raised) return std::unexpected(raised.error());
        return value(nullptr);
      });
      EXPECT_TRUE(result.has_value());
    }
    done = true;
  });
  int snapshots = 0;
  // Loops until the committer is done and at least one snapshot has run, so the check happens even
  // if every commit finishes first.
  while (!done || snapshots == 0) {
    // Snapshots take the read-only path while the committer holds the lock.
    auto result = with_read_only_store(state, [&](RecordStore& reader) -> StoreResult<value> {
      auto snap = read_snapshot(reader, testing::kAccount, {"cache"}, {}, {});
      if (!snap) return std::unexpected(snap.error());
      // Any partly visible commit would break records = 3 × generation.
      EXPECT_EQ(testing::records_of(*snap, "cache").size(), 3 * snap->generations.at("cache"));
      return value(nullptr);
    });
    ASSERT_TRUE(result.has_value()) << store_error_name(result.error());
    ++snapshots;
  }
  // Joined after the loop so the committer's expectations finish before the shared state goes
  // away.
  committer.join();
}

}  // namespace
}  // namespace store
