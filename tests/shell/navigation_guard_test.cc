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
      {"http://app.localhost/index.html", true},
      {"https://app.localhost/", true},
      {"http://app.localhost:80/index.html", true},  // the default port is dropped
      {"app://localhost/INDEX.html", false},
      {"app://localhost/index.html/", false},
      {"app://localhost/other.html", false},
      {"app://LOCALHOST/index.html", false},
      {"app://app.localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"http://app.localhost:8080/index.html", false},
      {"http://user@app.localhost/", false},
      {"http://:pw@app.localhost/", false},
      {"https://example.com/", false},
      {"file:///index.html", false},
  };
  for (const auto& c : cases) {
    auto url = base::Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(guard_navigation(framework::WebviewInfo{"main", "main"}, *url), c.allowed) << c.url;
    EXPECT_FALSE(guard_navigation(framework::WebviewInfo{"other", "main"}, *url)) << c.url;
    EXPECT_FALSE(guard_navigation(framework::WebviewInfo{"Main", "main"}, *url)) << c.url;
  }
}

}  // namespace
}  // namespace shell
