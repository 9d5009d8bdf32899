/*
 * Maps app-scheme URLs onto files under the front-end folder and answers each WebKit request with
 * the file or a 404. Both kinds of answer carry the content security policy header when one is
 * set.
 */
#include "framework/gtk/app_protocol.h"

#include "base/url.h"
#include "framework/app_context.h"
#include "framework/gtk/file_response.h"
#include "framework/gtk/mime_types.h"

namespace framework::gtk {

std::optional<std::filesystem::path> app_file_path(const std::filesystem::path& root, std::string_view url_path) {
  if (url_path.empty() || url_path == "/") return root / "index.html";
  if (!url_path.starts_with('/')) return std::nullopt;
  std::filesystem::path path = root;
  std::string_view rest = url_path.substr(1);
  // Decodes one segment at a time, so an encoded slash cannot form a new segment. For example,
  // "/css/a%20b.css" gives root/css/"a b.css".
  while (true) {
    const auto slash = rest.find('/');
    const std::string segment(rest.substr(0, slash));
    // An escaped "/" would merge segments behind the check below; NUL would
    // cut the name short.
    char* decoded = g_uri_unescape_string(segment.c_str(), "/");
    if (decoded == nullptr) return std::nullopt;
    const std::string name(decoded);
    g_free(decoded);
    // Empty segments, from "//" or a trailing "/", are refused too, so "/css/" yields nullopt
    // rather than the folder.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    path /= name;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return path;
}

void serve_app_request(WebKitURISchemeRequest* request, const std::filesystem::path& root,
                       const std::string& content_security_policy) {
  HeaderList headers;
  if (!content_security_policy.empty()) headers.emplace_back("Content-Security-Policy", content_security_policy);
  auto url = base::Url::parse(webkit_uri_scheme_request_get_uri(request));
  std::optional<std::filesystem::path> path;
  // Any other host, or any explicit port, is answered as not found instead of being served.
  if (url && url->host() == kAppSchemeHost && !url->port()) path = app_file_path(root, url->path());
  if (!path) return respond_text(request, 404, "Not Found", headers);
  auto file = open_regular_file(*path);
  if (!file) return respond_text(request, 404, "Not Found", headers);
  respond_file(request, std::move(*file), ByteRange{ByteRange::Kind::kWhole, 0, 0}, mime_type_for(path->string()),
               headers);
}

}  // namespace framework::gtk
