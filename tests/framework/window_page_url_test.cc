#include <gtest/gtest.h>

#include "framework/app_context.h"

namespace framework {
namespace {

// A front-end location is the page "index.html" itself; any other page
// resolves against it. Without one, the page lives on the app origin.
TEST(WindowPageUrlTest, FromTheFrontEndLocationOrTheAppOrigin) {
  const struct {
    const char* location;  // null: none
    const char* page;
    const char* url;
  } cases[] = {
      {"app://localhost/", "index.html", "app://localhost/"},
      {"app://localhost/", "other.html", "app://localhost/other.html"},
      {"app://localhost/dist/", "index.html", "app://localhost/dist/"},
      {"app://localhost/dist/", "sub/page.html", "app://localhost/dist/sub/page.html"},
      {nullptr, "index.html", "app://localhost/index.html"},
      {nullptr, "/other.html", "app://localhost/other.html"},
  };
  for (const auto& c : cases) {
    AppConfig config;
    if (c.location != nullptr) config.frontend_location = base::Url::parse(c.location);
    WindowConfig window;
    window.page = c.page;
    EXPECT_EQ(window_page_url(config, window), c.url) << (c.location ? c.location : "(none)") << " " << c.page;
  }
}

}  // namespace
}  // namespace framework
