/*
 * Tests the sign-in link intake in two layers. The first layer is a table and a length test that
 * fix which parsed links is_acceptable_auth_link admits. The second layer is fixture tests that
 * drive handle_auth_links through a shell harness and read back the "zor-auth-link" events, the
 * window requests, and the replies of zor_auth_link_pending and zor_auth_link_ack. AuthLinkState
 * keeps at most one pending link with a numeric id behind a lock: the id is reused while that link
 * stays pending, moves on after an acknowledgement, and stops at the uint64 maximum. Further tests
 * cover a poisoned lock, the commands' window checks, delivery at start-up and from a second
 * instance, and the lock being held across the event and the show and focus requests.
 */
#include "signin/auth_links.h"

#include <gtest/gtest.h>

#include "probe_backend.h"
#include "shell/second_instance.h"
#include "shell_harness.h"

namespace signin {
namespace {

using framework::WindowRequest;

// A well-formed sb_flow_id of 32 hex digits in mixed case; the table derives the 31- and
// 33-character refusals from it with substr(1) and an appended "0".
const std::string kFlow = "0123456789abcdefABCDEF0123456789";

// Each row must first parse as a URL, so every refusal comes from the acceptance check. Taken
// together, the rows require the zor-beta scheme, lowercase host auth, path /callback with no
// trailing slash, and no port, user info or fragment (even an empty one). They also require
// exactly one non-empty code of letters, digits, '-' and '_' after percent-decoding, an optional
// single sb_flow_id of 32 hex digits, and no extra name such as state.
TEST(AuthLinkAcceptanceTest, Table) {
  // Exactly at the 512-character code limit; the next row adds one 'a' to make 513 and is refused.
  const std::string code512(512, 'a');
  // Pushes the whole link text past 2048 characters.
  const std::string long_tail(2048, 'x');
  struct Case {
    std::string url;
    bool accepted;
  } cases[] = {
      {"zor-beta://auth/callback?code=abc", true},
      {"zor-beta://auth/callback?code=a-b_C9&sb_flow_id=" + kFlow, true},
      {"zor-beta://auth/callback?sb_flow_id=" + kFlow + "&code=x", true},
      {"zor-beta://auth/callback?code=abc&", true},  // a trailing '&' adds no pair
      {"zor-beta://auth/callback?code=%61%62", true},  // decoded before the check
      {"zor-beta://auth/callback?code=" + code512, true},
      {"zor-beta://auth/callback?code=" + code512 + "a", false},
      {"zor-beta://auth/callback?code=", false},
      {"zor-beta://auth/callback?code=a.b", false},
      {"zor-beta://auth/callback?code=a~b", false},
      {"zor-beta://auth/callback?code=a+b", false},  // '+' decodes to a space
      {"zor-beta://auth/callback", false},
      {"zor-beta://auth/callback?sb_flow_id=" + kFlow, false},
      {"zor-beta://auth/callback?code=a&code=b", false},
      {"zor-beta://auth/callback?code=a&state=1", false},
      {"zor-beta://auth/callback?code=a&=1", false},
      {"zor-beta://auth/callback?code=a&sb_flow_id=" + kFlow.substr(1), false},
      {"zor-beta://auth/callback?code=a&sb_flow_id=" + kFlow + "0", false},
      {"zor-beta://auth/callback?code=a&sb_flow_id=0123456789abcdefABCDEF012345678g", false},
      {"zor-beta://auth/callback?code=a&sb_flow_id=" + kFlow + "&sb_flow_id=" + kFlow, false},
      {"zor-beta://auth/callback?code=a#", false},
      {"zor-beta://auth/callback?code=a#x", false},
      {"zor-beta://auth:1/callback?code=a", false},
      {"zor-beta://u@auth/callback?code=a", false},
      {"zor-beta://u:p@auth/callback?code=a", false},
      {"zor-beta://:p@auth/callback?code=a", false},
      {"zor-beta://auth/callback?cod%65=a", true},     // names are decoded too
      {"zor-beta://auth/callback?&code=a&&", true},    // empty pairs add nothing
      {"zor-beta://auth/callback?code", false},        // a name alone has an empty value
      {"zor-beta://auth/callback?code=a&sb_flow_id=", false},
      {"zor-beta://auth/callback?code=a&sb_flow_id=0123456789ABCDEF0123456789ABCDEF", true},
      {"zor-beta://auth/callback?code=a&sb_flow_id=0123456789abcdefABCDEF012345678G", false},
      {"zor-beta://auth/callback?code=%2e", false},    // decodes to a full stop
      {"zor-beta://auth/callback?code=%FF", false},    // not UTF-8
      {"zor-beta:auth/callback?code=a", false},        // no host at all
      {"zor-beta://auth/callback/?code=a", false},
      {"zor-beta://AUTH/callback?code=a", false},
      {"zor-beta://other/callback?code=a", false},
      {"zor-alpha://auth/callback?code=a", false},
      {"https://auth/callback?code=a", false},
      {"zor-beta://auth/callback?code=a&x=" + long_tail, false},
  };
  // ASSERT stops on a text the parser rejects, so a wrong row cannot pass as a refusal.
  for (const auto& c : cases) {
    auto url = base::Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(is_acceptable_auth_link(*url), c.accepted) << c.url;
  }
}

TEST(AuthLinkAcceptanceTest, LengthLimitIsOnTheWholeText) {
  // Empty pairs ("&&") add nothing, so they pad a valid link to any length.
  const std::string prefix = "zor-beta://auth/callback?code=abc";
  // The prefix is 33 characters, so 2015 '&' give exactly 2048 (accepted) and the next line's 2016
  // give 2049 (refused), while the decoded pairs stay the same.
  const std::string at_limit = prefix + std::string(2048 - prefix.size(), '&');
  const std::string over = prefix + std::string(2049 - prefix.size(), '&');
  EXPECT_TRUE(is_acceptable_auth_link(*base::Url::parse(at_limit)));
  EXPECT_FALSE(is_acceptable_auth_link(*base::Url::parse(over)));
}

// Each test starts from a fresh shell harness; the helpers below feed links in and read events and
// command replies back.
class AuthLinkFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { h_ = shell::testing::make_shell(); }

  // All texts go to one handle_auth_links call, in order; each must parse, since the parse result
  // is dereferenced directly.
  void deliver(std::vector<std::string> texts) {
    std::vector<base::Url> links;
    for (const auto& t : texts) links.push_back(*base::Url::parse(t));
    handle_auth_links(h_->app(), std::move(links));
  }
  // Each event payload is the pending id as JSON, so ids come back as decimal strings in emission
  // order.
  std::vector<std::string> announced() {
    std::vector<std::string> ids;
    for (const auto& e : h_->backend().events()) {
      if (e.event == "zor-auth-link") ids.push_back(e.payload_json);
    }
    return ids;
  }
  // Both commands go through the harness call path, the same path a page uses.
  framework::Reply ack(std::uint64_t id) { return h_->call("zor_auth_link_ack", base::json::object{{"id", id}}); }
  framework::Reply pending() { return h_->call("zor_auth_link_pending"); }

  std::unique_ptr<framework::testing::Harness> h_;
};

// The first text fails on its path, so a is the first acceptable link and gets id 1; b is dropped
// because a is still pending.
TEST_F(AuthLinkFlowTest, FirstValidLinkBecomesPendingOthersAreIgnored) {
  const std::string a = "zor-beta://auth/callback?code=first";
  const std::string b = "zor-beta://auth/callback?code=second";
  deliver({"zor-beta://auth/nope?code=x", a, b});
  EXPECT_EQ(announced(), std::vector<std::string>{"1"});
  EXPECT_EQ(base::json::write_compact(*pending()), R"({"id":1,"url":")" + a + R"("})");
  // Reading pending twice returns the same object, so reading does not consume the link.
  EXPECT_EQ(base::json::write_compact(*pending()), R"({"id":1,"url":")" + a + R"("})");
  // Show then focus, after the event.
  auto requests = h_->backend().window_requests();
  // The event is followed by exactly two window requests: show, then focus.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].second, WindowRequest::kShow);
  EXPECT_EQ(requests[1].second, WindowRequest::kFocus);

  // Redelivering the pending URL re-announces id 1 without allocating another id.
  deliver({a});  // the same link again: same id, announced again
  EXPECT_EQ(announced(), (std::vector<std::string>{"1", "1"}));
  // Acking any id other than the pending one is stale and leaves the link pending; acking 1 clears
  // it, and a second ack of 1 is stale.
  EXPECT_EQ(ack(2).error(), "auth_link_stale");
  EXPECT_TRUE(ack(1)->is_null());
  EXPECT_TRUE(pending()->is_null());
  EXPECT_EQ(ack(1).error(), "auth_link_stale");
  // After the ack the same URL counts as new and takes id 2, so ids keep growing.
  deliver({a});  // acknowledged and given again: a new id
  EXPECT_EQ(announced(), (std::vector<std::string>{"1", "1", "2"}));
}

// make_shell takes a setup callback and a command line; the callback pulls the launch links out of
// DeepLinkState and hands them over. The test shows the launch link ends up pending as id 1.
TEST_F(AuthLinkFlowTest, LaunchLinksAreHandedOverAtStartUp) {
  // The deep-link plug-in reads them from the command line.
  h_ = shell::testing::make_shell(
      [](framework::App& app) {
        auto links = app.state<framework::DeepLinkState>()->launch_links();
        // Both levels of the returned value are checked before the links are moved out.
        if (links && *links) handle_auth_links(app, std::move(**links));
      },
      {"zor-desktop", "zor-beta://auth/callback?code=launch"});
  EXPECT_EQ(announced(), std::vector<std::string>{"1"});
  EXPECT_EQ(pending()->as_object().at("url"), "zor-beta://auth/callback?code=launch");
}

// last_id is written directly under the lock to put the counter at its maximum; a new link is then
// dropped with no event, so the id never wraps to 0.
TEST_F(AuthLinkFlowTest, LastIdAtMaximumDropsNewLinks) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  (**h_->app().state<AuthLinkState>()->lock.lock()).last_id = kMax;
  deliver({"zor-beta://auth/callback?code=a"});
  EXPECT_TRUE(announced().empty());
  EXPECT_TRUE(pending()->is_null());
  // A link already pending under the last id is still announced again.
  (**h_->app().state<AuthLinkState>()->lock.lock()).pending = PendingAuthLink{kMax, "zor-beta://auth/callback?code=a"};
  deliver({"zor-beta://auth/callback?code=a"});
  EXPECT_EQ(announced(), std::vector<std::string>{"18446744073709551615"});
  EXPECT_TRUE(ack(kMax)->is_null());
}

// After TEST_poison the intake gives up silently, with no event and no window request, while both
// commands reply auth_link_failed.
TEST_F(AuthLinkFlowTest, PoisonedLockDropsLinksAndFailsCommands) {
  h_->app().state<AuthLinkState>()->lock.TEST_poison();
  deliver({"zor-beta://auth/callback?code=a"});
  EXPECT_TRUE(announced().empty());
  EXPECT_TRUE(h_->backend().window_requests().empty());
  EXPECT_EQ(pending().error(), "auth_link_failed");
  EXPECT_EQ(ack(1).error(), "auth_link_failed");
}

// Calls the command functions directly, with an Invocation from window "other". A payload without
// id fails with the framework's invalid-args text first; only a decodable call reaches the window
// check and gets auth_link_denied.
TEST_F(AuthLinkFlowTest, CommandsCheckWindowAfterDecoding) {
  framework::Invocation inv;
  inv.command = "zor_auth_link_ack";
  inv.caller.window_label = "other";
  inv.payload = base::json::object();
  // A missing id is refused before the window test.
  EXPECT_EQ(zor_auth_link_ack(h_->app(), inv).error(),
            "invalid args `id` for command `zor_auth_link_ack`: command zor_auth_link_ack missing required key id");
  inv.payload = base::json::object{{"id", 1}};
  EXPECT_EQ(zor_auth_link_ack(h_->app(), inv).error(), "auth_link_denied");
  inv.command = "zor_auth_link_pending";
  EXPECT_EQ(zor_auth_link_pending(h_->app(), inv).error(), "auth_link_denied");
}

// Framework texts pass through unchanged. The ACL refuses a caller that is not a window, and an
// Invocation with no window label gets the WebviewWindow text from both commands, even with an id
// present.
TEST_F(AuthLinkFlowTest, CallerThatIsNoWindowOrUnregisteredStateGetsTheFrameworkText) {
  EXPECT_EQ(h_->call("zor_auth_link_pending", base::json::object(), {.webview_is_window = false}).error(),
            "Command zor_auth_link_pending not allowed by ACL");
  framework::Invocation inv;
  inv.command = "zor_auth_link_pending";
  inv.payload = base::json::object{{"id", 1}};
  EXPECT_EQ(zor_auth_link_pending(h_->app(), inv).error(), "current webview is not a WebviewWindow");
  inv.command = "zor_auth_link_ack";
  EXPECT_EQ(zor_auth_link_ack(h_->app(), inv).error(), "current webview is not a WebviewWindow");

  // No AuthLinkState: the commands are refused and the intake drops its links.
  framework::testing::Harness bare(framework::AppBuilder().invoke_handler(&shell::dispatch_command),
                                   shell::build_app_context());
  bare.ready();
  // An app built without AuthLinkState drops the link with no event and no window request, and its
  // commands fail with the state-not-managed text.
  handle_auth_links(bare.app(), {*base::Url::parse("zor-beta://auth/callback?code=a")});
  EXPECT_TRUE(bare.backend().events().empty());
  EXPECT_TRUE(bare.backend().window_requests().empty());
  EXPECT_EQ(bare.call("zor_auth_link_ack", base::json::object{{"id", 1}}).error(),
            "state not managed for field `state` on command `zor_auth_link_ack`. You must call `.manage()` before "
            "using this command");
}

// The probe's hooks sample lock_is_free at each emit and window request. The record shows the lock
// is held through the event, show and focus, so the pending link cannot change in between.
TEST(AuthLinkLockTest, HeldAcrossTheEventAndTheWindowRequests) {
  shell::testing::ProbeBackend* probe = nullptr;
  auto app = shell::testing::make_probed_app(shell::testing::shell_builder(), &probe);
  ASSERT_TRUE(app);
  app->handle_ready();
  auto state = app->state<AuthLinkState>();
  std::vector<std::string> free_at;
  probe->on_emit = [&](std::string_view event) {
    free_at.push_back(std::string(event) + (shell::testing::lock_is_free(state) ? " free" : " held"));
  };
  probe->on_window_request = [&](WindowRequest request) {
    free_at.push_back(std::string(request == WindowRequest::kShow ? "show" : "focus") +
                      (shell::testing::lock_is_free(state) ? " free" : " held"));
  };
  handle_auth_links(*app, {*base::Url::parse("zor-beta://auth/callback?code=a")});
  EXPECT_EQ(free_at, (std::vector<std::string>{"zor-auth-link held", "show held", "focus held"}));
}

// on_second_instance gets the second process's arguments and working directory. A link is taken
// only when it is the sole argument after the program name and passes the check. Otherwise, as for
// no argument, text that does not parse, another scheme, or an extra argument, main gets just
// unminimize, show and focus.
TEST_F(AuthLinkFlowTest, SecondLaunch) {
  using Requests = std::vector<std::pair<std::string, WindowRequest>>;
  const Requests forward = {{"main", WindowRequest::kUnminimize}, {"main", WindowRequest::kShow},
                            {"main", WindowRequest::kFocus}};
  // Without a usable link: only the three window requests.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"zor-desktop"}, std::vector<std::string>{"zor-desktop", "not a url"},
        std::vector<std::string>{"zor-desktop", "https://example.com/"},
        std::vector<std::string>{"zor-desktop", "zor-beta://auth/callback?code=a", "extra"}}) {
    // SetUp is called by hand so each argument list starts from a fresh harness, with no events or
    // requests left from the last iteration.
    SetUp();
    shell::on_second_instance(h_->app(), args, "/tmp");
    EXPECT_TRUE(announced().empty());
    EXPECT_EQ(h_->backend().window_requests(), forward);
  }
  // With a valid link: the intake's event, show and focus, then the three.
  SetUp();
  shell::on_second_instance(h_->app(), {"zor-desktop", "zor-beta://auth/callback?code=a"}, "/tmp");
  EXPECT_EQ(announced(), std::vector<std::string>{"1"});
  // The intake's show and focus come first, then the three forward requests.
  Requests expected = {{"main", WindowRequest::kShow}, {"main", WindowRequest::kFocus}};
  expected.insert(expected.end(), forward.begin(), forward.end());
  EXPECT_EQ(h_->backend().window_requests(), expected);
  // Another valid link while that one is pending: ignored, only the three.
  shell::on_second_instance(h_->app(), {"zor-desktop", "zor-beta://auth/callback?code=b"}, "/tmp");
  EXPECT_EQ(announced(), std::vector<std::string>{"1"});
  expected.insert(expected.end(), forward.begin(), forward.end());
  EXPECT_EQ(h_->backend().window_requests(), expected);
  // Without window main nothing is requested, and the link still arrives.
  SetUp();
  // With main destroyed, no window request is made at all, yet the event still carries id 1.
  h_->backend().destroy_window("main");
  shell::on_second_instance(h_->app(), {"zor-desktop", "zor-beta://auth/callback?code=a"}, "/tmp");
  EXPECT_EQ(announced(), std::vector<std::string>{"1"});
  EXPECT_TRUE(h_->backend().window_requests().empty());
}

}  // namespace
}  // namespace signin
