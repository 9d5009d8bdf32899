// File metadata, canonical paths and whole-file reads and writes. Errors are
// errno values; base::os_error_text() turns them into display texts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

struct stat;

namespace platform {

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

struct FileStatus {
  FileType type = FileType::kOther;
  std::uint64_t size = 0;
  // The permission bits (07777).
  std::uint32_t mode = 0;
  // Last modification: whole seconds since 1970 (negative before) and the
  // nanoseconds within that second.
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
};

// The metadata of a stat() result.
[[nodiscard]] FileStatus status_from_stat(const struct stat& st);

// Metadata with links followed.
[[nodiscard]] std::expected<FileStatus, int> file_status(const std::filesystem::path& path);
// Metadata of the file open at `fd`.
[[nodiscard]] std::expected<FileStatus, int> descriptor_status(int fd);
// Metadata of the item itself (a link is reported as a link).
[[nodiscard]] std::expected<FileStatus, int> link_status(const std::filesystem::path& path);
// Metadata with links followed, of a regular file only: a folder fails with
// EISDIR and a pipe, socket or device with ENXIO, as open_regular_file()
// refuses them. Touches no content, so it needs no read access.
[[nodiscard]] std::expected<FileStatus, int> regular_file_status(const std::filesystem::path& path);

// The absolute path of the item with every link resolved and no "." or ".."
// left; fails when the item cannot be reached.
[[nodiscard]] std::expected<std::filesystem::path, int> canonical_path(const std::filesystem::path& path);

// Reads the whole file, or at most `max_bytes` from its start. Only a
// regular file is read (see open_regular_file()).
[[nodiscard]] std::expected<std::string, int> read_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes = static_cast<std::size_t>(-1));

// Creates or truncates the regular file and writes `bytes` into it (no
// flush to disk); the file is left private (see open_for_writing()).
[[nodiscard]] std::expected<void, int> write_file(const std::filesystem::path& path, std::string_view bytes);

// Opens the regular file for writing, creating or truncating it (see
// open_regular_file()), and makes it private to the user (0600) whatever
// the umask: what the program writes this way lies in its data folder. The
// descriptor is close-on-exec and owned by the caller.
[[nodiscard]] std::expected<int, int> open_for_writing(const std::filesystem::path& path);

}  // namespace platform
