// Keeps the page of window "main" on the application's own page; every
// other navigation, and every navigation of another webview, is cancelled.
#pragma once

#include "base/url.h"
#include "framework/app.h"

namespace shell {

inline constexpr std::string_view kNavigationGuardPlugin = "navigation-guard";

// "index.html" (or the bare root) on the application's own origin, the
// custom app scheme on "localhost", with no credentials and no port.
[[nodiscard]] bool is_app_page_url(const base::Url& url);

[[nodiscard]] bool guard_navigation(const framework::WebviewInfo& webview, const base::Url& url);

}  // namespace shell
