#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/os_error.h"

namespace platform {
namespace {

FileError last_error() { return FileError{errno}; }

}  // namespace

std::string FileError::text() const { return base::os_error_text(code); }

bool FileError::disk_full() const { return base::is_disk_full(code); }

File::~File() { close(); }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileResult<File> File::create_new(const std::filesystem::path& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

FileResult<File> File::open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

FileResult<void> File::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

FileResult<std::vector<std::uint8_t>> File::read_to_end() {
  constexpr std::size_t kMinimumChunk = 64 * 1024;
  // The size is only a hint: the file may change while it is read, so reading
  // goes on until read() reports the end. One byte of slack lets a file of
  // the hinted size end without growing the buffer.
  std::size_t hint = kMinimumChunk;
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    hint = static_cast<std::size_t>(info.st_size) + 1;
  }
  std::vector<std::uint8_t> out(hint);
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) out.resize(out.size() + std::max(kMinimumChunk, out.size() / 2));
    const ssize_t got = ::read(fd_, out.data() + filled, out.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  out.resize(filled);
  return out;
}

FileResult<void> File::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(last_error());
  return {};
}

void File::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

FileResult<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  auto file = File::open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  return file->read_to_end();
}

FileResult<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

FileResult<void> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  const int rc = ::fsync(fd);
  const FileError error = last_error();
  ::close(fd);
  if (rc != 0) return std::unexpected(error);
  return {};
}

FileResult<void> create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // libstdc++ reports the errno of the failing call as the code's value.
  if (ec) return std::unexpected(FileError{ec.value()});
  return {};
}

}  // namespace platform
