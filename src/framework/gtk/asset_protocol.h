// The asset protocol, "asset://localhost/<percent-encoded absolute path>":
// serves the local files of the application's asset scope, and nothing else,
// with byte ranges so that media elements can seek.
#pragma once

#include <filesystem>
#include <optional>

#include <webkit2/webkit2.h>

#include "base/url.h"
#include "framework/asset_scope.h"

namespace framework::gtk {

// The absolute path an asset URL names: its path without the leading "/",
// percent-decoded, with repeated separators folded. Nullopt for another
// host, a user name, password or port, a relative result, an escape that
// decodes to NUL, or a "." or ".." segment left after decoding. The result
// is both what the scope is asked about and what is opened.
[[nodiscard]] std::optional<std::filesystem::path> asset_file_path(const base::Url& url);

// Answers one request: 403 for a path outside the scope (checked before the
// file system is touched), 404 for a scope file that is not a readable
// regular file, else the file or the requested range. Main thread.
void serve_asset_request(WebKitURISchemeRequest* request, const AssetScope& scope);

}  // namespace framework::gtk
