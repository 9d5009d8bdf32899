#include "platform/durable_file.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::expected<File, int> File::create_new(const std::filesystem::path& path) {
  // O_EXCL also refuses a symbolic link at the name, so the file we write is
  // always one we created.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno);
  return File(fd);
}

std::expected<File, int> File::open_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return File(fd);
}

std::expected<void, int> File::write_all(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, int> File::read(std::span<std::uint8_t> buffer) {
  if (fd_ < 0) return std::unexpected(EBADF);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

void File::start_writeback(std::uint64_t offset, std::uint64_t length) {
  if (fd_ >= 0) {
    ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
  }
}

std::expected<void, int> File::sync() {
  if (fd_ < 0) return std::unexpected(EBADF);
  if (::fsync(fd_) != 0) return std::unexpected(errno);
  return {};
}

void File::close() {
  // Linux releases the descriptor even when close reports an error, so a
  // retry could close someone else's; the data's fate was settled by sync().
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)), owned_(std::exchange(other.owned_, false)) {}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::discard() {
  file_.close();
  if (std::exchange(owned_, false)) ::unlink(path_.c_str());
}

std::expected<TemporaryFile, int> TemporaryFile::create_new(std::filesystem::path path) {
  auto file = File::create_new(path);
  if (!file) return std::unexpected(file.error());
  return TemporaryFile(std::move(path), std::move(*file));
}

std::expected<void, int> TemporaryFile::move_onto(const std::filesystem::path& destination) {
  if (::rename(path_.c_str(), destination.c_str()) != 0) return std::unexpected(errno);
  owned_ = false;
  return {};
}

}  // namespace platform
