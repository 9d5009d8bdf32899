// Handing one local file or folder to the desktop's opener.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace media {

// True when `path` may be handed to the opener: no component names an
// application bundle and the last name's extension is no program, script,
// shortcut or installer type. Touches no file.
[[nodiscard]] bool is_safe_local_path(const std::filesystem::path& path);

// Opens `path` with the desktop's opener and blocks until the opener ends.
// Errors: "local_open_unsafe_type", "local_path_missing",
// "invalid_local_path", "local_open_failed".
[[nodiscard]] std::expected<void, std::string> open_local_path(const std::filesystem::path& path);

}  // namespace media
