#include "shell/navigation_guard.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(NavigationGuardTest, AcceptsOnlyTheAppPageInWindowMain) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost", true},
      {"app://localhost/index.html?x=1#top", true},
      {"app://localhost/./index.html", true},  // the parser removes the dot segment
      {"app://localhost/?", true},
      {"app://localhost/index.html#", true},
      // The local app host over http or https is served by no one but the
      // network here, so a page there is not the application's own.
      {"http://app.localhost/index.html", false},
      {"https://app.localhost/", false},
      {"http://app.localhost:80/index.html", false},
      {"app://localhost/INDEX.html", false},
      {"app://localhost/index.html/", false},
      {"app://localhost/other.html", false},
      {"app://LOCALHOST/index.html", false},
      {"app://app.localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"http://app.localhost:8080/index.html", false},
      {"http://user@app.localhost/", false},
      {"http://:pw@app.localhost/", false},
      {"app://user@localhost/index.html", false},
      {"app://:pw@localhost/index.html", false},
      {"app://localhost:1/index.html", false},
      {"app://localhost/%69ndex.html", false},
      {"app:index.html", false},
      {"https://example.com/", false},
      {"file:///index.html", false},
  };
  for (const auto& c : cases) {
    auto url = base::Url::parse(c.url);
    // Every URL must parse, so a refusal comes from the guard and not from the parser.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(guard_navigation(framework::WebviewInfo{"main", "main"}, *url), c.allowed) << c.url;
    // Changing only the first field of `WebviewInfo` refuses even the allowed URLs. "Main" shows
    // that this field is compared case-sensitively.
    EXPECT_FALSE(guard_navigation(framework::WebviewInfo{"other", "main"}, *url)) << c.url;
    EXPECT_FALSE(guard_navigation(framework::WebviewInfo{"Main", "main"}, *url)) << c.url;
  }
}

}  // namespace
}  // namespace shell
