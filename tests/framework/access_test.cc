/*
 * Tests glob matching and the access authority that admits or refuses a call. Glob::compile turns
 * a pattern into an optional matcher. An AccessAuthority is built from a ResolvedAccess table
 * holding lists of rules per command, allowed and denied. Its check() takes a CallOrigin and
 * returns either the list of matching rules or a refusal text. The cases show that command names
 * match exactly, that a rule admits by window or webview pattern, that denial wins over allowance,
 * and that remote rules also need a matching page URL.
 */
#include "framework/access.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

// A pattern must match the whole text: "main" fails on "main2" and "a*b*c" fails on "aXbY". "?"
// stands for one character, "[lm]" for one character of a set, and "[!m]" for one character
// outside a set.
TEST(GlobTest, Matches) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},   {"main", "Main", false}, {"main", "main2", false}, {"main", "", false},
      {"*", "", true},          {"*", "anything", true}, {"ma*", "main", true},    {"m?in", "main", true},
      {"*n", "main", true},     {"*x", "main", false},   {"[lm]ain", "main", true}, {"[!m]ain", "main", false},
      {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},
  };
  for (const auto& c : cases) {
    // The compiled optional is dereferenced without a check, so every pattern in the table must
    // compile.
    EXPECT_EQ(Glob::compile(c.pattern)->matches(c.text), c.match) << c.pattern << " ~ " << c.text;
  }
  // An unclosed bracket gives no glob at all rather than one that matches literally.
  EXPECT_FALSE(Glob::compile("[abc").has_value());
}

// The only grant lets `command` run from a window labelled "main". The rule keeps its default
// context, and the cases below show such a rule refusing a non-local origin.
AccessAuthority one_local_rule(const char* command) {
  ResolvedAccess table;
  AccessRule rule;
  rule.window_patterns.push_back(*Glob::compile("main"));
  table.allowed[command].push_back(std::move(rule));
  return AccessAuthority(std::move(table));
}

TEST(AccessAuthorityTest, AdmitsOnlyGrantedNameWindowAndOrigin) {
  auto authority = one_local_rule("zor_close_ready");
  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool admitted;
  } cases[] = {
      {"zor_close_ready", "main", true, true},
      {"ZOR_CLOSE_READY", "main", true, false},
      {"zor_close_ready", "other", true, false},
      {"zor_close_ready", "main", false, false},
      {"zor_ai_request", "main", true, false},
  };
  for (const auto& c : cases) {
    // The CallOrigin fields, in order, are the command, the window label, the webview label,
    // whether the page is local, and the page URL.
    auto result = authority.check(CallOrigin{c.command, c.window, "main", c.local, "https://x.example/"});
    EXPECT_EQ(result.has_value(), c.admitted) << c.command << " " << c.window;
    if (!result) {
      // Every refusal gives this same text naming the command, whether the cause is letter case,
      // window, origin or a command with no grant.
      EXPECT_EQ(result.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(AccessAuthorityTest, WebviewOrWindowPatternAdmits) {
  ResolvedAccess table;
  AccessRule by_webview;
  by_webview.webview_patterns.push_back(*Glob::compile("panel-*"));
  table.allowed["x"].push_back(std::move(by_webview));
  AccessRule by_window;
  by_window.window_patterns.push_back(*Glob::compile("main"));
  table.allowed["x"].push_back(std::move(by_window));
  AccessAuthority authority(std::move(table));
  struct Case {
    const char* window;  // "" for a webview that is no window's
    const char* webview;
    std::size_t rules;
  } cases[] = {
      {"other", "panel-1", 1}, {"main", "other", 1}, {"main", "panel-1", 2}, {"", "panel-2", 1},
      {"", "main", 0},         {"other", "other", 0},
  };
  for (const auto& c : cases) {
    auto result = authority.check(CallOrigin{"x", c.window, c.webview, true, "app://localhost/"});
    // An admitted call yields one entry per matching rule, so "main" with "panel-1" counts 2; a
    // refusal counts as 0.
    EXPECT_EQ(result ? result->size() : 0u, c.rules) << c.window << " / " << c.webview;
  }
}

// The same catch-all rule is both allowed and denied, and the call is refused.
TEST(AccessAuthorityTest, DeniedCommandsWinOverAllowed) {
  ResolvedAccess table;
  AccessRule rule;
  rule.window_patterns.push_back(*Glob::compile("*"));
  table.allowed["x"].push_back(rule);
  table.denied["x"].push_back(rule);
  AccessAuthority authority(std::move(table));
  EXPECT_FALSE(authority.check(CallOrigin{"x", "main", "main", true, ""}).has_value());
}

// A remote rule admits only a non-local origin whose URL matches remote_url; a local page is
// refused even from the right window.
TEST(AccessAuthorityTest, RemoteRuleNeedsMatchingUrl) {
  ResolvedAccess table;
  AccessRule rule;
  rule.context = AccessRule::Context::kRemote;
  rule.remote_url = *Glob::compile("https://ok.example/*");
  rule.window_patterns.push_back(*Glob::compile("main"));
  table.allowed["x"].push_back(std::move(rule));
  AccessAuthority authority(std::move(table));
  EXPECT_TRUE(authority.check(CallOrigin{"x", "main", "main", false, "https://ok.example/page"}).has_value());
  EXPECT_FALSE(authority.check(CallOrigin{"x", "main", "main", false, "https://bad.example/page"}).has_value());
  EXPECT_FALSE(authority.check(CallOrigin{"x", "main", "main", true, "app://localhost/"}).has_value());
}

}  // namespace
}  // namespace framework
