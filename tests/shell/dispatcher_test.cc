/*
 * Tests the shell's command dispatcher through the shell harness: which names are refused before
 * dispatch, the order in which in-place commands decode caller, state and id, that unknown names
 * go unclaimed and unanswered, and how missing state and poisoned locks are reported. Most tests
 * call commands through `make_shell()`. Some build an `Invocation` by hand and pass it straight to
 * `dispatch_command` to see whether it claims a name and what its responder gets. Tests that need
 * no managed state build their own harness with only the dispatcher installed.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include "shell_harness.h"

namespace shell {
namespace {

// Every listed name gets the access layer's refusal. This includes case and trailing-space
// variants of a granted name and framework plug-in commands, so none of them reaches the
// dispatcher.
TEST(DispatcherTest, RefusalsBeforeTheDispatcher) {
  auto h = testing::make_shell();
  for (const char* name : {"zor_ai_cancel", "zor_ai_key", "zor_ai_request", "zor_export_file", "ZOR_CLOSE_READY",
                           "zor_close_ready ", "zor_unknown", "plugin:dialog|message", "plugin:dialog|confirm",
                           "plugin:dialog|open", "plugin:deep-link|get_current", "plugin:deep-link|register",
                           "plugin:event|emit", "plugin:event|emit_to", "plugin:window|close", "plugin:app|version",
                           "plugin:path|resolve_directory"}) {
    // The expected text is built per name, e.g. "Command zor_unknown not allowed by ACL".
    EXPECT_EQ(h->call(name).error(), std::string("Command ") + name + " not allowed by ACL") << name;
  }
  // The framework's event listen and unlisten are the two plug-in commands
  // the page may call: it subscribes to the close and link events.
  for (const char* event : {"zor-close-requested", "zor-auth-link"}) {
    // Listen answers the event id that unlisten then needs, so the id is asserted before `*id` is
    // read.
    auto id = h->call("plugin:event|listen", base::json::object{{"event", event}, {"handler", 1}});
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(h->call("plugin:event|unlisten", base::json::object{{"event", event}, {"eventId", *id}})) << event;
  }
  // A granted command from another window, from a non-window webview, or
  // from a page on another origin.
  EXPECT_EQ(h->call("zor_close_register", base::json::object(), {.window_label = "other"}).error(),
            "Command zor_close_register not allowed by ACL");
  // Each of these three calls changes one field of the default caller: the window label, whether
  // the webview is a window, and the page URL.
  EXPECT_EQ(h->call("zor_close_register", base::json::object(), {.webview_is_window = false}).error(),
            "Command zor_close_register not allowed by ACL");
  EXPECT_EQ(h->call("zor_close_register", base::json::object(), {.page_url = "https://example.com/"}).error(),
            "Command zor_close_register not allowed by ACL");
}

// The three in-place commands that take "id" refuse a missing or malformed
// one with the framework's text before their own checks, and change nothing.
TEST(DispatcherTest, InPlaceIdDecodingTexts) {
  // A case pairs a payload with the expected tail of the error text. For a null payload the call
  // switches to a bytes payload holding the two bytes "{}".
  struct Case {
    const char* payload;  // JSON text; null: a bytes payload
    const char* reason;   // after "invalid args `id` for command `<command>`: "
  } cases[] = {
      {"{}", "command <command> missing required key id"},
      {R"({"id":"1"})", "invalid type: string \"1\", expected u64"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"id":1e2})", "invalid type: floating point `100.0`, expected u64"},
      {R"({"id":null})", "invalid type: null, expected u64"},
      {nullptr, "command <command> expected a value for key id but the IPC call used a bytes payload"},
  };
  // A fresh shell for each command keeps the pending request and link of one command's run apart
  // from the next.
  for (const char* command : {"zor_close_ready", "zor_close_cancel", "zor_auth_link_ack"}) {
    auto h = testing::make_shell();
    // A request and a link are pending under id 1, so a decoded id 1 would act.
    ASSERT_TRUE(h->call("zor_close_register"));
    // Registering first lets this close request for window main become pending under id 1.
    ASSERT_TRUE(h->app().handle_close_requested("main"));
    // Hands one auth link to the link state, which then holds it as pending.
    signin::handle_auth_links(h->app(), {*base::Url::parse("zor-beta://auth/callback?code=a")});
    for (const auto& c : cases) {
      auto reply = c.payload ? h->call(command, *base::json::parse(c.payload)) : h->call_bytes(command, {'{', '}'});
      std::string reason = c.reason;
      // 9 is the length of "<command>", so its first occurrence becomes the command name, e.g.
      // "command zor_close_cancel missing required key id".
      if (auto at = reason.find("<command>"); at != std::string::npos) reason.replace(at, 9, command);
      ASSERT_FALSE(reply) << command << " " << (c.payload ? c.payload : "bytes");
      EXPECT_EQ(reply.error(), std::string("invalid args `id` for command `") + command + "`: " + reason);
    }
    // After every refusal the close state still holds pending id 1 and no permission, so no
    // refusal acted on the request.
    auto close = h->app().state<CloseState>()->lock.lock();
    EXPECT_EQ((*close)->pending_id, 1u) << command;
    EXPECT_FALSE((*close)->allowed) << command;
    auto links = h->app().state<signin::AuthLinkState>()->lock.lock();
    EXPECT_TRUE((*links)->pending.has_value()) << command;
  }
}

// In-place commands decode the caller's window, then their state, then "id",
// and only then compare the window's label: the first failure answers.
TEST(DispatcherTest, InPlaceDecodingOrder) {
  // One shell with its states managed, and one harness with only the dispatcher installed, so the
  // missing-state failure can be reached.
  auto with_states = testing::make_shell();
  framework::testing::Harness without_states(framework::AppBuilder().invoke_handler(&dispatch_command),
                                             build_app_context());
  without_states.ready();
  const std::string not_window = "current webview is not a WebviewWindow";
  struct Command {
    const char* name;
    bool takes_id;
    const char* denial;
  } commands[] = {
      {"zor_close_register", false, "close_denied"}, {"zor_close_ready", true, "close_denied"},
      {"zor_close_cancel", true, "close_denied"},    {"zor_auth_link_pending", false, "auth_link_denied"},
      {"zor_auth_link_ack", true, "auth_link_denied"},
  };
  for (const auto& command : commands) {
    const std::string name = command.name;
    // The responder overwrites the "unanswered" placeholder. The lambda returns "ok" or the error
    // text, and it requires that `dispatch_command` claims the name.
    auto answer = [&](framework::App& app, std::optional<std::string> window, bool with_id) {
      framework::Invocation inv;
      inv.command = name;
      inv.caller.window_label = std::move(window);
      inv.payload = with_id ? base::json::object{{"id", 1}} : base::json::object();
      framework::Reply reply = base::json::value("unanswered");
      inv.responder = framework::Responder([&](framework::Reply r) { reply = std::move(r); });
      EXPECT_TRUE(dispatch_command(app, std::move(inv))) << name;
      return reply ? std::string("ok") : reply.error();
    };
    const std::string missing_state = "state not managed for field `state` on command `" + name +
                                      "`. You must call `.manage()` before using this command";
    const std::string missing_id =
        "invalid args `id` for command `" + name + "`: command " + name + " missing required key id";
    // Each call gets one step further than the one before: no window label, then no managed state,
    // then no id, then a wrong label.
    EXPECT_EQ(answer(without_states.app(), std::nullopt, false), not_window);
    EXPECT_EQ(answer(without_states.app(), "other", false), missing_state);
    // For commands that take no id, such as zor_close_register, this call already reaches the
    // label comparison and gets the family's denial.
    EXPECT_EQ(answer(with_states->app(), "other", false), command.takes_id ? missing_id : command.denial);
    EXPECT_EQ(answer(with_states->app(), "other", true), command.denial);
    // "Main" is refused like "other", so the label comparison is case-sensitive.
    EXPECT_EQ(answer(with_states->app(), "Main", true), command.denial);
  }
  // Nothing changed: the denied register left the protocol unregistered.
  EXPECT_FALSE((*with_states->app().state<CloseState>()->lock.lock())->registered);
}

// The list includes a prefix, an extension, a trailing newline and the empty name, none of which
// may be claimed.
TEST(DispatcherTest, UnknownNamesAreNotHandled) {
  auto h = testing::make_shell();
  // The four permission-only names have no code behind them either; names
  // match byte for byte over their whole length.
  for (const char* name : {"zor_nothing", "zor_ai_cancel", "zor_ai_key", "zor_ai_request", "zor_export_file",
                           "ZOR_CLOSE_READY", "zor_close_read", "zor_close_ready_", "zor_media_cancel\n", ""}) {
    framework::Invocation inv;
    inv.command = name;
    bool answered = false;
    inv.responder = framework::Responder([&](framework::Reply) { answered = true; });
    // `dispatch_command` answers false for a name it does not claim and must not call the
    // responder either.
    EXPECT_FALSE(dispatch_command(h->app(), std::move(inv))) << name;
    EXPECT_FALSE(answered) << name;
  }
}

TEST(DispatcherTest, MediaCancelSetsTheFlagEveryTime) {
  auto h = testing::make_shell();
  auto state = h->app().state<media::MediaState>();
  // Two rounds show the call does not toggle the flag: the second call sets it again rather than
  // clearing it.
  for (int i = 0; i < 2; ++i) {
    // An unknown argument is ignored, and the answer is JSON null.
    EXPECT_TRUE(h->call("zor_media_cancel", base::json::object{{"ignored", 1}})->is_null());
    EXPECT_TRUE(state->cancel->load());
  }
  // A bytes payload is accepted as well and answers null.
  EXPECT_TRUE(h->call_bytes("zor_media_cancel", {1, 2})->is_null());
}

TEST(DispatcherTest, MissingStateIsRefusedWithTheFrameworkText) {
  // The builder never calls `manage`, so every command finds its state missing.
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
  // Poisoning both locks makes each command that takes one answer its family's failure text
  // instead of acting.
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
