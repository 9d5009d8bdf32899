/*
 * Implements UniqueFd's ownership, the errno-to-error_code conversion and the read helpers.
 * read_fully() and read_at() share one loop, fill(). They differ only in the lambda: read advances
 * the file position, while pread uses `offset` plus the bytes already filled. read_file_prefix()
 * opens through open_for_reading(), so only regular files are read, and it grows its buffer by
 * doubling, calling read_fully() each round. Each error is captured through last_os_error() right
 * after the failing call, before errno can change.
 */
#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The first buffer size, which is also the floor of each growth step.
constexpr std::size_t kFirstReadSize = 16 * 1024;

// Calls `read_some(into, size, filled)` until `buffer` is full or it reads
// nothing (the end of the file), retrying interrupted calls.
template <typename ReadSome>
std::expected<std::size_t, std::error_code> fill(std::span<std::uint8_t> buffer, ReadSome read_some) {
  // `filled` is also passed to read_some, so a positioned reader can compute where to read next.
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = read_some(buffer.data() + filled, buffer.size() - filled, filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    // Zero bytes means the file ended. The short count is returned as success, not as an error.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

}  // namespace

// Without the self-move check, a descriptor would close itself. The old descriptor's close error
// is lost here.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> UniqueFd::close() {
  // The object is emptied first, so it holds nothing whatever close reports, and a second close()
  // returns success.
  const int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close fails, so it is never
  // retried (a retry could close a descriptor another thread just opened).
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(last_os_error());
  return {};
}

// The generic category makes comparisons with std::errc values work. Call this immediately after
// the failing call.
std::error_code last_os_error() { return std::error_code(errno, std::generic_category()); }

bool is_not_found(const std::error_code& error) {
  // For example, "a.txt/b" where a.txt is a file gives ENOTDIR.
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

std::expected<UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path, int flags,
                                                           mode_t mode) {
  // O_NOCTTY: a terminal opened here must not become our controlling one.
  UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd.valid()) return std::unexpected(last_os_error());
  struct stat st {};
  // fstat on the descriptor, not the path, so the check concerns the file actually opened even if
  // the path changed meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(std::error_code(S_ISDIR(st.st_mode) ? EISDIR : ENXIO, std::generic_category()));
  }
  const int status_flags = ::fcntl(fd.get(), F_GETFL);
  // Clearing O_NONBLOCK makes later reads and writes wait normally. On failure the UniqueFd closes
  // the descriptor.
  if (status_flags < 0 || ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(last_os_error());
  }
  return fd;
}

std::expected<UniqueFd, std::error_code> open_for_reading(const std::filesystem::path& path) {
  return open_regular_file(path, O_RDONLY);
}

std::expected<std::size_t, std::error_code> read_fully(int fd, std::span<std::uint8_t> buffer) {
  // The offset argument is unused, because read advances the file position itself.
  return fill(buffer, [&](std::uint8_t* into, std::size_t size, std::size_t) { return ::read(fd, into, size); });
}

std::expected<std::size_t, std::error_code> read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  return fill(buffer, [&](std::uint8_t* into, std::size_t size, std::size_t filled) {
    // For example, with offset 4096 and 1000 bytes already filled, the next pread starts at 5096.
    return ::pread(fd, into, size, static_cast<off_t>(offset + filled));
  });
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_file_prefix(const std::filesystem::path& path,
                                                                          std::size_t limit) {
  auto opened = open_for_reading(path);
  if (!opened) return std::unexpected(opened.error());
  UniqueFd fd = std::move(*opened);
  // Grow as the file proves long, so a small file under a large limit
  // costs little memory.
  std::vector<std::uint8_t> bytes;
  std::size_t filled = 0;
  while (filled < limit) {
    // With limit 100000 and a long file, the sizes go 16384, 32768, 65536, then 100000, the limit
    // capping 131072. A limit of 0 skips the loop and returns an empty vector.
    bytes.resize(std::min(limit, std::max<std::size_t>(filled * 2, kFirstReadSize)));
    auto count = read_fully(fd.get(), std::span(bytes).subspan(filled));
    if (!count) return std::unexpected(count.error());
    filled += *count;
    // A short fill means the file ended. A full buffer may mean more remains, so the loop grows
    // again until the limit is reached.
    if (filled < bytes.size()) break;
  }
  // Trims the unread tail of the last resize.
  bytes.resize(filled);
  return bytes;
}

std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
  // unlink removes only non-folders. A folder yields an error instead.
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace platform
