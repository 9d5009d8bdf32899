// The store commands reached through the real access table and dispatcher.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/temp_dir.h"
#include "base/base64.h"
#include "shell_harness.h"
#include "store/record_store.h"

namespace shell {
namespace {

using base::json::array;
using base::json::object;

class StoreDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store is opened in the test's temporary folder and managed from the extra set-up
    // callback, which runs after the shell has managed its media, sign-in link and close states.
    // An ASSERT here returns only from the lambda, so a failed open leaves the store unmanaged.
    h_ = testing::make_shell([this](framework::App& app) {
      auto store = store::open_store(folder_);
      ASSERT_TRUE(store.has_value());
      app.manage(std::make_shared<store::RecordStoreState>(std::move(*store)));
    });
  }
  // The harness, and with it the managed store, is released here, before the fixture's members are
  // destroyed and the temporary folder goes away.
  void TearDown() override { h_.reset(); }

  platform::testing::TempDir dir_;
  // This is initialised from dir_, so it must stay declared after dir_.
  const std::filesystem::path folder_ = dir_.path();
  std::unique_ptr<framework::testing::Harness> h_;
};

TEST_F(StoreDispatchTest, StoreCommandsAnswerThroughTheDispatcher) {
  // The record key is JSON text naming the account and the record. The same text is used as the
  // change's key and as the record's own "key" field.
  const std::string key = R"(["a","r1"])";
  // On a fresh store the cache generation is 0, so the commit expects 0 and answers with the new
  // generation, 1.
  auto committed = h_->call("zor_native_commit",
                            object{{"account", "a"},
                                   {"expected", object{{"cache", 0}}},
                                   {"changes", array{object{{"store", "cache"},
                                                            {"key", key},
                                                            {"kind", "put"},
                                                            {"value", object{{"accountId", "a"}, {"key", key}}}}}}});
  ASSERT_TRUE(committed.has_value()) << committed.error();
  EXPECT_EQ(base::json::write_compact(*committed), R"({"cache":1})");

  auto snap = h_->call("zor_native_snapshot", object{{"account", "a"}, {"stores", array{"cache"}}});
  ASSERT_TRUE(snap.has_value()) << snap.error();
  EXPECT_EQ(base::json::write_compact(*snap),
            R"({"generations":{"cache":1},"records":{"cache":[{"accountId":"a","key":"[\"a\",\"r1\"]"}]}})");

  // The read uses the record key, not anything the write returned, and that key names no asset.
  auto written = h_->call("zor_native_write_asset",
                          object{{"account", "a"}, {"bytes", base::base64_encode("xyz")}, {"mime", "m"}});
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(h_->call("zor_native_read_asset", object{{"account", "a"}, {"key", key}}).error(), "asset_missing");
  // A null options value is accepted for the budget action.
  auto budget = h_->call("zor_native_history", object{{"account", "a"}, {"action", "budget"}, {"options", nullptr}});
  ASSERT_TRUE(budget.has_value()) << budget.error();
  // The one cache record: {"accountId":"a","key":"[\"a\",\"r1\"]"}.
  EXPECT_EQ(budget->at("jsonBytes"), 40);
  // An empty account is refused as invalid_identity, even with no changes to apply.
  EXPECT_EQ(h_->call("zor_native_commit", object{{"account", ""}, {"expected", object{}}, {"changes", array{}}})
                .error(),
            "invalid_identity");
}

// A single argument object carries every field that any of the five commands reads. Each command
// therefore gets past argument decoding and reaches the poisoned store.
TEST_F(StoreDispatchTest, PoisonedStoreAnswersStorageFailed) {
  h_->app().state<store::RecordStoreState>()->store.TEST_poison();
  for (const char* name : {"zor_native_snapshot", "zor_native_commit", "zor_native_write_asset",
                           "zor_native_read_asset", "zor_native_history"}) {
    auto reply = h_->call(name, object{{"account", "a"},
                                       {"action", "page"},
                                       {"options", object{{"workspaceId", "w"}}},
                                       {"stores", array{}},
                                       {"expected", object{}},
                                       {"changes", array{}},
                                       {"bytes", ""},
                                       {"mime", "m"},
                                       {"key", R"(["a","k"])"}});
    EXPECT_EQ(reply.error(), "storage_failed") << name;
  }
}

// With no store managed, the framework refuses before the command body runs, using its own text
// naming the `state` field.
TEST(StoreDispatchWithoutState, MissingStoreIsRefusedWithTheFrameworkText) {
  auto h = testing::make_shell();
  EXPECT_EQ(h->call("zor_native_commit").error(),
            "state not managed for field `state` on command `zor_native_commit`. You must call `.manage()` before "
            "using this command");
}

}  // namespace
}  // namespace shell
