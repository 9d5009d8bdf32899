/*
 * Tests the close protocol that lets the page in window main delay closing main and exiting the
 * app. After the page calls zor_close_register, close and exit requests are held back and
 * announced to main as a "zor-close-requested" event carrying a pending id. The page answers that
 * id with zor_close_ready, which moves to closing and requests an exit with code 0, or with
 * zor_close_cancel, which returns to watching. The fixture tests follow this through the harness
 * and run_event_handler. A transition table writes each of the four states straight into
 * CloseFields and applies every event, and a probe test checks what happens inside and outside the
 * lock.
 */
#include "shell/close_protocol.h"

#include <gtest/gtest.h>

#include "probe_backend.h"
#include "shell_harness.h"

namespace shell {
namespace {

using framework::RunEvent;
using framework::testing::Harness;

class CloseProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { h_ = testing::make_shell(); }

  // Adds id to the arguments only when given and calls as the named window through the harness, so
  // access checks apply; the window defaults to main.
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
    // Feeds an exit request with an optional code straight to run_event_handler; held_back reports
    // whether the handler stopped it.
    RunEvent event(RunEvent::Kind::kExitRequested, {}, code);
    run_event_handler(h_->app(), event);
    return event.held_back();
  }
  std::vector<std::string> announced() {
    std::vector<std::string> ids;
    for (const auto& e : h_->backend().events()) {
      if (e.event == "zor-close-requested") {
        // Every close event must target main; this is checked while the ids are collected.
        EXPECT_EQ(e.target, "main");
        ids.push_back(e.payload_json);
      }
    }
    return ids;
  }
  // Copies CloseFields out under the lock, giving the test a snapshot.
  CloseFields fields() { return **h_->app().state<CloseState>()->lock.lock(); }

  std::unique_ptr<Harness> h_;
};

// Without registration nothing is held back and there is no pending id, so ready and cancel are
// both stale and registered stays false.
TEST_F(CloseProtocolTest, UnregisteredLetsCloseAndExitPass) {
  EXPECT_FALSE(close());
  EXPECT_FALSE(exit_request(std::nullopt));
  EXPECT_EQ(call("zor_close_ready", 1).error(), "stale_close_request");
  EXPECT_EQ(call("zor_close_cancel", 1).error(), "stale_close_request");
  EXPECT_TRUE(announced().empty());
  EXPECT_FALSE(fields().registered);
}

// After registering, each close or exit while asking re-announces id 1 instead of issuing a new
// one. Register answers the pending id when there is one and null otherwise. Only ready with id 1
// moves to closing; after that, ready and cancel are stale and register still answers 1.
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

// Cancel clears the pending id but keeps last_id at 1, so the next close takes 2 and id 1 stays
// stale.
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
  // Only main is held back; window settings closes at once.
  EXPECT_FALSE(close("settings"));
  // Commands from a window other than main never reach the dispatcher.
  EXPECT_EQ(call("zor_close_register", std::nullopt, "other").error(),
            "Command zor_close_register not allowed by ACL");
}

// A direct call skips the ACL. The command itself denies window "other" without registering, and
// an Invocation with no window label gets the framework's WebviewWindow text.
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
  // An id given as a string, a negative number or a fraction fails decoding with the invalid-args
  // prefix.
  for (const char* bad : {R"({"id":"1"})", R"({"id":-1})", R"({"id":1.5})"}) {
    auto reply = h_->call("zor_close_ready", *base::json::parse(bad));
    ASSERT_FALSE(reply) << bad;
    EXPECT_TRUE(reply.error().starts_with("invalid args `id` for command `zor_close_ready`: ")) << reply.error();
  }
  // allowed is still false, so no failed decode moved the state toward closing.
  EXPECT_FALSE(fields().allowed);
}

// With the lock poisoned, close and exit are held back rather than passed, and no event is sent.
// Every command replies close_failed; the loop passes id 1 to all three commands, register
// included.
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

// A failed emit still holds the close back and records pending id 1, which register then reports.
TEST_F(CloseProtocolTest, FailedEmissionStillHoldsBack) {
  ASSERT_TRUE(call("zor_close_register"));
  h_->backend().fail_emits(true);
  EXPECT_TRUE(close());
  EXPECT_EQ(call("zor_close_register").value(), base::json::value(1));
}

// Once main's page is gone, requests pass and no id is issued, but the registration is kept.
TEST_F(CloseProtocolTest, WithoutAPageRequestsPassAndTheRegistrationStays) {
  ASSERT_TRUE(call("zor_close_register"));
  const framework::WebviewInfo main{"main", "main"};
  h_->app().handle_page_gone(main);
  EXPECT_FALSE(close());
  EXPECT_FALSE(exit_request(std::nullopt));
  EXPECT_TRUE(announced().empty());
  EXPECT_TRUE(fields().registered);
  EXPECT_FALSE(fields().pending_id.has_value());

  // The page loaded again: requests are held back as before.
  h_->app().handle_page_load(main, {framework::PageLoadEvent::Kind::kStarted, "app://localhost/"});
  // A started load is not enough; only a finished load restores holding back, which then issues id
  // 1.
  EXPECT_FALSE(close());
  h_->app().handle_page_load(main, {framework::PageLoadEvent::Kind::kFinished, "app://localhost/"});
  EXPECT_TRUE(close());
  EXPECT_EQ(announced(), (std::vector<std::string>{"1"}));

  // A page that ends while a request is pending: the next request passes.
  h_->app().handle_page_gone(main);
  EXPECT_FALSE(exit_request(3));
  EXPECT_EQ(fields().pending_id, 1u);
}

// An exit requested with code 7 is held; after ready with id 1, the app exits with 0, not 7.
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

namespace shell {
namespace {

// Compares the four fields one by one; describe renders them for the failure message.
bool same_fields(const CloseFields& a, const CloseFields& b) {
  return a.pending_id == b.pending_id && a.last_id == b.last_id && a.registered == b.registered &&
         a.allowed == b.allowed;
}

std::string describe(const CloseFields& f) {
  return "{pending " + (f.pending_id ? std::to_string(*f.pending_id) : std::string("none")) + ", last " +
         std::to_string(f.last_id) + ", registered " + (f.registered ? "yes" : "no") + ", allowed " +
         (f.allowed ? "yes" : "no") + "}";
}

// Every row of the protocol's transition table, from each of its four states.
TEST(CloseTransitionTest, EveryTransition) {
  // Close of main, exits with and without a code, and the three commands form the table's columns.
  enum class Event { kCloseMain, kExitWithCode, kExitWithoutCode, kRegister, kReady, kCancel };
  // The four states in field order pending_id, last_id, registered, allowed. Watching has last_id
  // 2 and no pending id; asking has issued id 3 (2 + 1); closing is asking with allowed set.
  const CloseFields unregistered{};
  const CloseFields watching{std::nullopt, 2, true, false};
  const CloseFields asking{3, 3, true, false};
  const CloseFields closing{3, 3, true, true};
  struct Row {
    const char* name;
    CloseFields from;
    Event event;
    // Sent only to ready and cancel; register takes no id.
    std::uint64_t id;  // for zor_close_ready and zor_close_cancel
    CloseFields to;
    // Close and exit requests: held back, and the id announced (none: no event).
    bool held;
    std::optional<std::uint64_t> announced;
    // Commands: the answer as compact JSON, or the error code.
    const char* answer;
    // Whether the command's reply is followed, after a pump, by an exit with code 0.
    bool exit_zero_requested;
  } rows[] = {
      {"unregistered close", unregistered, Event::kCloseMain, 0, unregistered, false, {}, "", false},
      {"unregistered exit", unregistered, Event::kExitWithCode, 0, unregistered, false, {}, "", false},
      {"unregistered exit, no code", unregistered, Event::kExitWithoutCode, 0, unregistered, false, {}, "", false},
      {"unregistered register", unregistered, Event::kRegister, 0, {std::nullopt, 0, true, false}, false, {}, "null",
       false},
      {"unregistered ready", unregistered, Event::kReady, 1, unregistered, false, {}, "stale_close_request", false},
      {"unregistered cancel", unregistered, Event::kCancel, 1, unregistered, false, {}, "stale_close_request", false},
      {"watching close", watching, Event::kCloseMain, 0, asking, true, 3, "", false},
      {"watching exit", watching, Event::kExitWithCode, 0, asking, true, 3, "", false},
      {"watching exit, no code", watching, Event::kExitWithoutCode, 0, asking, true, 3, "", false},
      {"watching register", watching, Event::kRegister, 0, watching, false, {}, "null", false},
      {"watching ready", watching, Event::kReady, 2, watching, false, {}, "stale_close_request", false},
      {"watching cancel", watching, Event::kCancel, 2, watching, false, {}, "stale_close_request", false},
      {"asking close", asking, Event::kCloseMain, 0, asking, true, 3, "", false},
      {"asking exit", asking, Event::kExitWithCode, 0, asking, true, 3, "", false},
      {"asking exit, no code", asking, Event::kExitWithoutCode, 0, asking, true, 3, "", false},
      {"asking register", asking, Event::kRegister, 0, asking, false, {}, "3", false},
      {"asking cancel", asking, Event::kCancel, 3, {std::nullopt, 3, true, false}, false, {}, "null", false},
      {"asking ready", asking, Event::kReady, 3, closing, false, {}, "null", true},
      {"asking ready, other id", asking, Event::kReady, 4, asking, false, {}, "stale_close_request", false},
      {"asking ready, id 0", asking, Event::kReady, 0, asking, false, {}, "stale_close_request", false},
      {"asking cancel, other id", asking, Event::kCancel, 2, asking, false, {}, "stale_close_request", false},
      {"closing close", closing, Event::kCloseMain, 0, closing, false, {}, "", false},
      {"closing exit", closing, Event::kExitWithCode, 0, closing, false, {}, "", false},
      {"closing exit, no code", closing, Event::kExitWithoutCode, 0, closing, false, {}, "", false},
      {"closing register", closing, Event::kRegister, 0, closing, false, {}, "3", false},
      {"closing ready", closing, Event::kReady, 3, closing, false, {}, "stale_close_request", false},
      {"closing cancel", closing, Event::kCancel, 3, closing, false, {}, "stale_close_request", false},
  };
  // Each row starts from a fresh shell, with its from state written directly under the lock.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto h = testing::make_shell();
    auto state = h->app().state<CloseState>();
    **state->lock.lock() = row.from;

    bool held = false;
    std::string answer;
    switch (row.event) {
      case Event::kCloseMain:
        held = h->app().handle_close_requested("main");
        break;
      case Event::kExitWithCode:
        // request_exit(9) posts an exit. After pump, a missing exit code means the exit was held;
        // an exit that passed must keep code 9.
        h->app().request_exit(9);
        h->backend().pump();
        held = !h->backend().exit_code().has_value();
        if (!held) {
          EXPECT_EQ(h->backend().exit_code(), 9);
        }
        break;
      case Event::kExitWithoutCode: {
        // The exit without a code comes straight through run_event_handler, since request_exit is
        // given a code.
        framework::RunEvent event(framework::RunEvent::Kind::kExitRequested);
        run_event_handler(h->app(), event);
        held = event.held_back();
        break;
      }
      case Event::kRegister:
      case Event::kReady:
      case Event::kCancel: {
        const char* command = row.event == Event::kRegister ? "zor_close_register"
                              : row.event == Event::kReady  ? "zor_close_ready"
                                                            : "zor_close_cancel";
        base::json::object args;
        if (row.event != Event::kRegister) args["id"] = row.id;
        auto reply = h->call(command, std::move(args));
        answer = reply ? base::json::write_compact(*reply) : reply.error();
        h->backend().pump();
        // With no exit code the comparison with 0 is false, which matches rows that request no
        // exit.
        EXPECT_EQ(h->backend().exit_code() == 0, row.exit_zero_requested);
        break;
      }
    }

    EXPECT_EQ(held, row.held);
    EXPECT_EQ(answer, row.answer);
    std::vector<std::string> announced;
    // Any emitted event must be a close event to main; the row expects at most one, carrying its
    // announced id.
    for (const auto& e : h->backend().events()) {
      EXPECT_EQ(e.event, "zor-close-requested");
      EXPECT_EQ(e.target, "main");
      announced.push_back(e.payload_json);
    }
    EXPECT_EQ(announced, row.announced ? std::vector<std::string>{std::to_string(*row.announced)}
                                       : std::vector<std::string>{});
    // Snapshot after the event, compared field by field with the row's to state.
    const CloseFields after = **state->lock.lock();
    EXPECT_TRUE(same_fields(after, row.to)) << describe(after) << " instead of " << describe(row.to);
  }
}

// The id is issued and announced under the lock; the exit of zor_close_ready
// is requested only after the lock has been released.
TEST(CloseTransitionTest, AnnouncedUnderTheLockExitRequestedAfterIt) {
  testing::ProbeBackend* probe = nullptr;
  auto app = testing::make_probed_app(testing::shell_builder(), &probe);
  ASSERT_TRUE(app);
  app->set_run_handler(&run_event_handler);
  app->handle_ready();
  auto state = app->state<CloseState>();
  std::vector<bool> free_at_emit, free_at_post;
  probe->on_emit = [&](std::string_view) { free_at_emit.push_back(testing::lock_is_free(state)); };
  probe->on_post = [&] { free_at_post.push_back(testing::lock_is_free(state)); };

  framework::Invocation call;
  call.caller.window_label = "main";
  call.command = "zor_close_register";
  call.payload = base::json::object();
  ASSERT_TRUE(zor_close_register(*app, call));
  EXPECT_TRUE(app->handle_close_requested("main"));
  call.command = "zor_close_ready";
  call.payload = base::json::object{{"id", 1}};
  ASSERT_TRUE(zor_close_ready(*app, call));

  EXPECT_EQ(free_at_emit, std::vector<bool>{false});
  EXPECT_EQ(free_at_post, std::vector<bool>{true});
  probe->pump();
  EXPECT_EQ(probe->exit_code(), 0);
}

}  // namespace
}  // namespace shell
