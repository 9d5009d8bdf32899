// Small POSIX file primitives shared by the platform layer and its users:
// one owner per descriptor, a bounded read, a deletion. Errors are
// std::error_code values of the generic category holding the errno value,
// so callers can both classify them and show base::os_error_text(code.value()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace platform {

// Owns one open file descriptor and closes it on destruction (the close's
// own error is lost there: call close() when it matters).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Gives the descriptor away; the caller closes it.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the close's error (a deferred write error can
  // surface here on some file systems).
  [[nodiscard]] std::expected<void, std::error_code> close();

 private:
  int fd_ = -1;
};

// The last errno as an error code.
[[nodiscard]] std::error_code last_os_error();

// True for the errors that mean "the file or a folder on its path does not
// exist": ENOENT, and ENOTDIR for a path running through a non-folder.
[[nodiscard]] bool is_not_found(const std::error_code& error);

// Opens `path` with `flags` (an access mode, plus O_CREAT, O_TRUNC or
// O_NOFOLLOW as needed; `mode` for O_CREAT) when it is a regular file, and
// refuses anything else at once: a named pipe, a socket or a device can
// stand wherever a file is expected on Linux, and opening one could block
// for good (a pipe with no writer) or do something other than reading a
// file. The open itself never waits (O_NONBLOCK, cleared again before the
// descriptor is handed out); the type is checked on the opened descriptor,
// so it holds for the file actually opened. A folder fails with EISDIR,
// every other kind with ENXIO (what Linux itself answers for a socket).
// The descriptor is close-on-exec.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path, int flags,
                                                                        mode_t mode = 0);

// Opens an existing regular file for reading only (see open_regular_file).
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_for_reading(const std::filesystem::path& path);

// Reads at most `limit` bytes from the start of the regular file `path`,
// retrying interrupted reads. Fewer bytes means the file ended.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::error_code> read_file_prefix(
    const std::filesystem::path& path, std::size_t limit);

// Reads up to `buffer.size()` bytes from `fd`, retrying interrupted and
// short reads until the buffer is full or the file ends. Returns the count.
[[nodiscard]] std::expected<std::size_t, std::error_code> read_fully(int fd, std::span<std::uint8_t> buffer);

// Reads up to `buffer.size()` bytes of `fd` from `offset` on, without
// moving the file position, until the buffer is full or the file ends.
// Returns the count.
[[nodiscard]] std::expected<std::size_t, std::error_code> read_at(int fd, std::uint64_t offset,
                                                                 std::span<std::uint8_t> buffer);

// Deletes the file `path` (never a folder).
[[nodiscard]] std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);

}  // namespace platform
