// Folders and files that only the user may reach. The data the program
// keeps (records, credentials, the media library's grants and caches) is
// nobody else's business, and Linux shares a home folder's contents with
// every local user who can enter it unless the modes say otherwise. The
// modes set here hold whatever the process's umask is.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace platform {

inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates `folder` and every missing folder above it, each new one with
// mode 0700; folders that exist already are left as they are (a link to a
// folder counts as one). Fails with EEXIST when something other than a
// folder stands in the way.
[[nodiscard]] std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& folder);

// Sets the existing folder `folder` (links followed) to 0700 when group or
// others have any access to it; an owner-only folder is left as it is.
[[nodiscard]] std::expected<void, std::error_code> restrict_folder_to_owner(const std::filesystem::path& folder);

// Sets the file open at `fd` to 0600: for files created with a mode the
// umask may widen, or by another program (ffmpeg's outputs).
[[nodiscard]] std::expected<void, std::error_code> restrict_file_to_owner(int fd);

// Creates `file` empty with mode 0600 unless something already stands at
// its name (which is left alone, a link included). For files that another
// library creates and fills, such as a database, so that they start out
// private.
[[nodiscard]] std::expected<void, std::error_code> create_private_file(const std::filesystem::path& file);

}  // namespace platform
