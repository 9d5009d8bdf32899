#include "shell/navigation_guard.h"

namespace shell {

bool is_app_page_url(const base::Url& url) {
  if (!url.username().empty() || !url.password().empty() || url.port()) return false;
  const auto scheme = url.scheme();
  const auto host = url.host();
  const bool own_origin = (scheme == "app" && host == "localhost") ||
                          ((scheme == "http" || scheme == "https") && host == "app.localhost");
  if (!own_origin) return false;
  const auto path = url.path();
  return path.empty() || path == "/" || path == "/index.html";
}

bool guard_navigation(const framework::WebviewInfo& webview, const base::Url& url) {
  return webview.label == "main" && is_app_page_url(url);
}

}  // namespace shell
