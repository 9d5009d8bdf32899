#include "framework/gtk/asset_protocol.h"

#include <string>

#include "framework/app_context.h"
#include "framework/gtk/file_response.h"
#include "framework/gtk/mime_types.h"

namespace framework::gtk {

std::optional<std::filesystem::path> asset_file_path(const base::Url& url) {
  // As the navigation guard: nothing but the bare local host.
  if (url.host() != kAppSchemeHost || url.port() || !url.username().empty() || !url.password().empty()) {
    return std::nullopt;
  }
  std::string_view path = url.path();
  if (!path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  const std::string encoded(path);
  char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (decoded == nullptr) return std::nullopt;
  std::filesystem::path result(decoded);
  g_free(decoded);
  if (!result.is_absolute()) return std::nullopt;
  // The scope compares folded paths, while the kernel resolves ".." after
  // the links before it: "<scoped>/sub/../x" with "sub" a link elsewhere is
  // a file outside the scope. Such a path names no asset.
  for (const auto& segment : result) {
    if (segment == "." || segment == "..") return std::nullopt;
  }
  return result.lexically_normal();
}

void serve_asset_request(WebKitURISchemeRequest* request, const AssetScope& scope) {
  auto url = base::Url::parse(webkit_uri_scheme_request_get_uri(request));
  std::optional<std::filesystem::path> path;
  if (url) path = asset_file_path(*url);
  if (!path || !scope.is_allowed(*path)) return respond_text(request, 403, "Forbidden", {});
  auto file = open_regular_file(*path);
  if (!file) return respond_text(request, 404, "Not Found", {});

  std::optional<std::string_view> range_header;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range_header = value;
  }
  const ByteRange range = parse_byte_range(range_header, file->size());
  respond_file(request, std::move(*file), range, mime_type_for(path->string()), {{"Accept-Ranges", "bytes"}});
}

}  // namespace framework::gtk
