// The application's own origin, "app://localhost": serves the files of the
// front-end folder, each response with the content security policy header.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace framework::gtk {

// The file of `root` that the percent-encoded URL path `url_path` names; ""
// and "/" name "index.html". Nullopt for a path that could leave the folder
// or does not decode to a plain file name path (an encoded "/" or NUL, a
// "." or ".." segment, an invalid escape).
[[nodiscard]] std::optional<std::filesystem::path> app_file_path(const std::filesystem::path& root,
                                                                std::string_view url_path);

// Answers one request of the app scheme: the file with its content type, or
// 404. Main thread.
void serve_app_request(WebKitURISchemeRequest* request, const std::filesystem::path& root,
                       const std::string& content_security_policy);

}  // namespace framework::gtk
