#include "shell/close_protocol.h"

#include <gtest/gtest.h>

#include "shell_harness.h"

namespace shell {
namespace {

using framework::RunEvent;
using framework::testing::Harness;

class CloseProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { h_ = testing::make_shell(); }

  framework::Reply call(const char* command, std::optional<std::uint64_t> id = std::nullopt,
                        const char* window = "main") {
    base::json::object args;
    if (id) args["id"] = *id;
    return h_->call(command, std::move(args), {.window_label = window});
  }
  // A close request of window `label`; true when held back.
  bool close(const char* label = "main") { return h_->app().handle_close_requested(label); }
  // An exit request; true when held back.
  bool exit_request(std::optional<int> code) {
    RunEvent event(RunEvent::Kind::kExitRequested, {}, code);
    run_event_handler(h_->app(), event);
    return event.held_back();
  }
  std::vector<std::string> announced() {
    std::vector<std::string> ids;
    for (const auto& e : h_->backend().events()) {
      if (e.event == "zor-close-requested") {
        EXPECT_EQ(e.target, "main");
        ids.push_back(e.payload_json);
      }
    }
    return ids;
  }
  CloseFields fields() { return **h_->app().state<CloseState>()->lock.lock(); }

  std::unique_ptr<Harness> h_;
};

TEST_F(CloseProtocolTest, UnregisteredLetsCloseAndExitPass) {
  EXPECT_FALSE(close());
  EXPECT_FALSE(exit_request(std::nullopt));
  EXPECT_EQ(call("zor_close_ready", 1).error(), "stale_close_request");
  EXPECT_EQ(call("zor_close_cancel", 1).error(), "stale_close_request");
  EXPECT_TRUE(announced().empty());
  EXPECT_FALSE(fields().registered);
}

TEST_F(CloseProtocolTest, RegisteredHoldsBackAndAnnouncesTheSameIdUntilAnswered) {
  EXPECT_TRUE(call("zor_close_register")->is_null());                     // Watching
  EXPECT_EQ(call("zor_close_ready", 1).error(), "stale_close_request");   // nothing pending
  EXPECT_TRUE(close());                                                   // Asking(1)
  EXPECT_TRUE(close());                                                   // again id 1
  EXPECT_TRUE(exit_request(5));                                           // exit requests too
  EXPECT_EQ(announced(), (std::vector<std::string>{"1", "1", "1"}));
  EXPECT_EQ(call("zor_close_register").value(), base::json::value(1));
  EXPECT_EQ(call("zor_close_ready", 2).error(), "stale_close_request");
  EXPECT_EQ(call("zor_close_ready", 0).error(), "stale_close_request");
  EXPECT_TRUE(call("zor_close_ready", 1)->is_null());                     // Closing(1)
  EXPECT_EQ(call("zor_close_ready", 1).error(), "stale_close_request");
  EXPECT_EQ(call("zor_close_cancel", 1).error(), "stale_close_request");
  EXPECT_EQ(call("zor_close_register").value(), base::json::value(1));
  // The exit requested by zor_close_ready now passes, with code 0.
  h_->backend().pump();
  EXPECT_EQ(h_->backend().exit_code(), 0);
  EXPECT_FALSE(close());
}

TEST_F(CloseProtocolTest, CancelThenNextRequestGetsANewId) {
  ASSERT_TRUE(call("zor_close_register"));
  EXPECT_TRUE(close());
  EXPECT_TRUE(call("zor_close_cancel", 1)->is_null());  // back to Watching
  EXPECT_TRUE(call("zor_close_register")->is_null());
  EXPECT_TRUE(close());
  EXPECT_EQ(announced(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(call("zor_close_ready", 1).error(), "stale_close_request");
  EXPECT_EQ(fields().last_id, 2u);
}

TEST_F(CloseProtocolTest, OtherWindowsAreNeitherHeldNorAdmitted) {
  ASSERT_TRUE(call("zor_close_register"));
  EXPECT_FALSE(close("settings"));
  // Commands from a window other than main never reach the dispatcher.
  EXPECT_EQ(call("zor_close_register", std::nullopt, "other").error(),
            "Command zor_close_register not allowed by ACL");
}

TEST_F(CloseProtocolTest, WrongWindowIsDeniedByTheCommandItself) {
  // Called directly, past the access check: the command's own window test.
  framework::Invocation inv;
  inv.command = "zor_close_register";
  inv.caller.window_label = "other";
  inv.payload = base::json::object();
  EXPECT_EQ(zor_close_register(h_->app(), inv).error(), "close_denied");
  EXPECT_FALSE(fields().registered);
  inv.caller.window_label.reset();
  EXPECT_EQ(zor_close_register(h_->app(), inv).error(), "current webview is not a WebviewWindow");
}

TEST_F(CloseProtocolTest, ArgumentsAreDecodedBeforeAnything) {
  ASSERT_TRUE(call("zor_close_register"));
  ASSERT_TRUE(close());
  EXPECT_EQ(call("zor_close_ready").error(),
            "invalid args `id` for command `zor_close_ready`: command zor_close_ready missing required key id");
  for (const char* bad : {R"({"id":"1"})", R"({"id":-1})", R"({"id":1.5})"}) {
    auto reply = h_->call("zor_close_ready", *base::json::parse(bad));
    ASSERT_FALSE(reply) << bad;
    EXPECT_TRUE(reply.error().starts_with("invalid args `id` for command `zor_close_ready`: ")) << reply.error();
  }
  EXPECT_FALSE(fields().allowed);
}

TEST_F(CloseProtocolTest, PoisonedLockHoldsEverythingBackSilently) {
  ASSERT_TRUE(call("zor_close_register"));
  h_->app().state<CloseState>()->lock.TEST_poison();
  EXPECT_TRUE(close());
  EXPECT_TRUE(exit_request(std::nullopt));
  EXPECT_TRUE(announced().empty());
  for (const char* command : {"zor_close_register", "zor_close_ready", "zor_close_cancel"}) {
    EXPECT_EQ(call(command, 1).error(), "close_failed") << command;
  }
}

TEST_F(CloseProtocolTest, FailedEmissionStillHoldsBack) {
  ASSERT_TRUE(call("zor_close_register"));
  h_->backend().fail_emits(true);
  EXPECT_TRUE(close());
  EXPECT_EQ(call("zor_close_register").value(), base::json::value(1));
}

TEST_F(CloseProtocolTest, ExitRequestWithCodeIsHeldThenExitsWithZero) {
  ASSERT_TRUE(call("zor_close_register"));
  h_->app().request_exit(7);
  h_->backend().pump();
  EXPECT_FALSE(h_->backend().exit_code().has_value());
  EXPECT_TRUE(call("zor_close_ready", 1));
  h_->backend().pump();
  EXPECT_EQ(h_->backend().exit_code(), 0);
}

}  // namespace
}  // namespace shell
