#include "shell/navigation_guard.h"

namespace shell {

// The application's own origin is the framework's custom app scheme on
// "localhost", from which the web view serves the page. The http and https
// forms on the local app host are left out on purpose: WebKitGTK cannot
// serve them itself, so a navigation there would load whatever a network
// server under that name answers, and the framework would take that page for
// the application's own and admit its command calls.

bool is_app_page_url(const base::Url& url) {
  if (!url.username().empty() || !url.password().empty() || url.port()) return false;
  if (url.scheme() != framework::kAppScheme || url.host() != framework::kAppSchemeHost) return false;
  const auto path = url.path();
  return path.empty() || path == "/" || path == "/index.html";
}

bool guard_navigation(const framework::WebviewInfo& webview, const base::Url& url) {
  return webview.label == "main" && is_app_page_url(url);
}

}  // namespace shell
