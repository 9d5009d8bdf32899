/*
 * Converts stat results into FileStatus and wraps stat, fstat, lstat and realpath, plus whole-file
 * reads and writes built on open_regular_file(). Errors are plain errno ints; where a file_io
 * helper returns an error_code, its value() is passed on. Writing goes through open_for_writing().
 * It creates the file with kPrivateFileMode and then restricts the descriptor, because O_CREAT's
 * mode applies only to a new file.
 */
#include "platform/files.h"

#include "platform/file_io.h"
#include "platform/private_storage.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileStatus status_from_stat(const struct stat& st) {
  FileStatus status;
  // FIFOs, sockets and devices keep the default kOther.
  if (S_ISREG(st.st_mode)) {
    status.type = FileType::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    status.type = FileType::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    status.type = FileType::kSymlink;
  }
  status.size = static_cast<std::uint64_t>(st.st_size);
  // 07777 keeps the permission, set-user, set-group and sticky bits and drops the file-type bits.
  status.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  status.modified_seconds = st.st_mtim.tv_sec;
  status.modified_nanoseconds = st.st_mtim.tv_nsec;
  return status;
}

namespace {

std::expected<std::string, int> read_from(const std::filesystem::path& path, std::size_t max_bytes) {
  auto opened = open_regular_file(path, O_RDONLY);
  if (!opened) return std::unexpected(opened.error().value());
  const int fd = opened->get();
  std::string out;
  struct stat st {};
  // Only a hint, capped by max_bytes, so the unlimited default reserves no more than the file's
  // size. A failed fstat just skips the hint.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_bytes));
  }
  char buffer[65536];
  while (out.size() < max_bytes) {
    // The budget caps each chunk. For example, max_bytes 100000 reads at most 65536, then 34464.
    const std::size_t want = std::min(sizeof buffer, max_bytes - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already read are discarded on error.
      return std::unexpected(errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::expected<FileStatus, int> file_status(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a dangling link fails with ENOENT.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return status_from_stat(st);
}

std::expected<FileStatus, int> descriptor_status(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return status_from_stat(st);
}

std::expected<FileStatus, int> link_status(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return status_from_stat(st);
}

std::expected<FileStatus, int> regular_file_status(const std::filesystem::path& path) {
  auto status = file_status(path);
  if (!status) return status;
  // Gives the same errors open_regular_file() would, without opening the file.
  if (status->type == FileType::kDirectory) return std::unexpected(EISDIR);
  if (status->type != FileType::kRegular) return std::unexpected(ENXIO);
  return status;
}

std::expected<std::filesystem::path, int> canonical_path(const std::filesystem::path& path) {
  // realpath with a null buffer allocates the result. The unique_ptr frees it on every path.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(errno);
  return std::filesystem::path(resolved.get());
}

std::expected<std::string, int> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_from(path, max_bytes);
}

std::expected<int, int> open_for_writing(const std::filesystem::path& path) {
  auto opened = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC, kPrivateFileMode);
  if (!opened) return std::unexpected(opened.error().value());
  // An existing file keeps its old mode under O_TRUNC, so the mode is narrowed on the descriptor.
  // If this fails, the UniqueFd closes it.
  if (auto restricted = restrict_file_to_owner(opened->get()); !restricted) {
    return std::unexpected(restricted.error().value());
  }
  // Ownership passes to the caller, who must close the descriptor.
  return opened->release();
}

std::expected<void, int> write_file(const std::filesystem::path& path, std::string_view bytes) {
  auto fd = open_for_writing(path);
  if (!fd) return std::unexpected(fd.error());
  // The closer owns the descriptor, so an early return after a failed write still closes it.
  UniqueFd closer(*fd);
  while (!bytes.empty()) {
    const ssize_t n = ::write(*fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A short write advances by the bytes accepted, and the rest is written on the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The close's error is reported, since a deferred write error can surface only there.
  if (auto closed = closer.close(); !closed) return std::unexpected(closed.error().value());
  return {};
}

}  // namespace platform
