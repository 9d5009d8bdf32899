/*
 * Carries out the durable replacement with raw POSIX calls: exclusive creation, a full write,
 * fsync, close, rename, then an optional fsync of the folder. Each step returns std::expected
 * holding an error_code from last_os_error(). replace_file_durably() chains the steps, stops at
 * the first failure, and then closes and unlinks the temporary file. adopt_mode_of_replaced()
 * needs the temporary file still open, so a caller must run it before write_synced_and_close().
 */
#include "platform/durable_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::expected<UniqueFd, std::error_code> create_new_file(const std::filesystem::path& path, mode_t mode) {
  // O_EXCL with O_CREAT also refuses a dangling symbolic link at `path`.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) return std::unexpected(last_os_error());
  return fd;
}

std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // The kernel may accept fewer bytes than asked. For example, when 600 of 1000 bytes are taken,
    // the subspan below leaves 400 for the next round.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // The call was interrupted before any byte was written, so the same span is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

std::expected<void, std::error_code> sync_file(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, std::error_code> write_synced_and_close(UniqueFd& fd, std::span<const std::uint8_t> bytes) {
  // Syncing comes before closing, so a close error arrives only after the data was flushed. On a
  // failed write or sync the descriptor stays open, and the caller must close it.
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (auto synced = sync_file(fd.get()); !synced) return synced;
  return fd.close();
}

std::expected<void, std::error_code> sync_directory(const std::filesystem::path& folder) {
  // O_DIRECTORY fails with ENOTDIR on anything that is not a folder. A read-only descriptor is
  // enough for fsync.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_os_error());
  if (auto synced = sync_file(fd.get()); !synced) return synced;
  return fd.close();
}

std::expected<void, std::error_code> move_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to, bool write_through) {
  // rename(2) replaces an existing `to` atomically. A pair on different file systems fails with
  // EXDEV.
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error());
  if (!write_through) return {};
  std::filesystem::path folder = to.parent_path();
  // A bare name such as "out.bin" has an empty parent_path, so the current folder is flushed
  // instead.
  if (folder.empty()) folder = ".";
  return sync_directory(folder);
}

std::expected<void, std::error_code> adopt_mode_of_replaced(int fd, const std::filesystem::path& destination) {
  struct stat st {};
  // lstat examines a link at `destination` itself. ENOENT or ENOTDIR means there is nothing to
  // adopt, which counts as success.
  if (::lstat(destination.c_str(), &st) != 0) {
    const std::error_code error = last_os_error();
    if (is_not_found(error)) return {};
    return std::unexpected(error);
  }
  if (!S_ISREG(st.st_mode)) return {};
  // The mask drops the set-user, set-group and sticky bits. fchmod ignores the umask, so a
  // destination at 0640 makes the temporary file exactly 0640.
  if (::fchmod(fd, st.st_mode & 0777) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, std::error_code> replace_file_durably(const std::filesystem::path& temp,
                                                          const std::filesystem::path& destination,
                                                          std::span<const std::uint8_t> bytes, mode_t mode,
                                                          bool write_through) {
  auto created = create_new_file(temp, mode);
  // Nothing was created here, so nothing is deleted. An EEXIST leaves the file already at `temp`
  // untouched.
  if (!created) return std::unexpected(created.error());
  UniqueFd fd = std::move(*created);

  auto result = write_synced_and_close(fd, bytes);
  // The rename is tried only once the content is on the device.
  if (result) result = move_replacing(temp, destination, write_through);
  if (!result) {
    // Closed before the deletion; after a rename that succeeded (only the
    // folder flush failed) the name is already gone and the deletion is a
    // harmless no-op.
    (void)fd.close();
    (void)remove_file(temp);
  }
  return result;
}

}  // namespace platform
