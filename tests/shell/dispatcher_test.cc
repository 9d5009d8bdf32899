#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include "shell_harness.h"

namespace shell {
namespace {

TEST(DispatcherTest, RefusalsBeforeTheDispatcher) {
  auto h = testing::make_shell();
  for (const char* name : {"zor_ai_cancel", "zor_ai_key", "zor_ai_request", "zor_export_file", "ZOR_CLOSE_READY",
                           "zor_close_ready ", "zor_unknown", "plugin:dialog|message", "plugin:event|emit"}) {
    EXPECT_EQ(h->call(name).error(), std::string("Command ") + name + " not allowed by ACL") << name;
  }
  // A granted command from another window, from a non-window webview, or
  // from a page on another origin.
  EXPECT_EQ(h->call("zor_close_register", base::json::object(), {.window_label = "other"}).error(),
            "Command zor_close_register not allowed by ACL");
  EXPECT_EQ(h->call("zor_close_register", base::json::object(), {.webview_is_window = false}).error(),
            "Command zor_close_register not allowed by ACL");
  EXPECT_EQ(h->call("zor_close_register", base::json::object(), {.page_url = "https://example.com/"}).error(),
            "Command zor_close_register not allowed by ACL");
}

TEST(DispatcherTest, UnknownNamesAreNotHandled) {
  auto h = testing::make_shell();
  framework::Invocation inv;
  inv.command = "zor_nothing";
  EXPECT_FALSE(dispatch_command(h->app(), std::move(inv)));
}

TEST(DispatcherTest, MediaCancelSetsTheFlagEveryTime) {
  auto h = testing::make_shell();
  auto state = h->app().state<media::MediaState>();
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(h->call("zor_media_cancel", base::json::object{{"ignored", 1}})->is_null());
    EXPECT_TRUE(state->cancel->load());
  }
  EXPECT_TRUE(h->call_bytes("zor_media_cancel", {1, 2})->is_null());
}

TEST(DispatcherTest, MissingStateIsRefusedWithTheFrameworkText) {
  framework::testing::Harness h(
      [] {
        framework::AppBuilder b;
        b.invoke_handler(&dispatch_command);
        return b;
      }(),
      build_app_context());
  h.ready();
  for (const char* name : {"zor_media_cancel", "zor_close_register", "zor_auth_link_pending"}) {
    EXPECT_EQ(h.call(name).error(), std::string("state not managed for field `state` on command `") + name +
                                        "`. You must call `.manage()` before using this command")
        << name;
  }
}

TEST(DispatcherTest, PoisonedLocksAnswerTheFamilyFailure) {
  auto h = testing::make_shell();
  h->app().state<CloseState>()->lock.TEST_poison();
  h->app().state<signin::AuthLinkState>()->lock.TEST_poison();
  EXPECT_EQ(h->call("zor_close_register").error(), "close_failed");
  EXPECT_EQ(h->call("zor_auth_link_pending").error(), "auth_link_failed");
  EXPECT_EQ(h->call("zor_auth_link_ack", base::json::object{{"id", 1}}).error(), "auth_link_failed");
  // zor_media_cancel takes no lock.
  EXPECT_TRUE(h->call("zor_media_cancel"));
}

}  // namespace
}  // namespace shell
