// Plain POSIX file handling for files that must survive a crash: a file
// created new (never opened over an existing one), written in full, flushed
// to the disk and renamed into place. Every failure carries the errno of the
// call that failed, so each module can map a full disk to its own error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace platform {

// An operating-system failure of a file operation.
struct FileError {
  int code = 0;  // errno; 0 when the failure carries no OS error number
  [[nodiscard]] std::string text() const;
  [[nodiscard]] bool disk_full() const;
};

template <typename T>
using FileResult = std::expected<T, FileError>;

// An open file descriptor, closed when the object goes. Movable, not
// copyable; one thread at a time.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Creates `path` for writing; fails with EEXIST when anything exists under
  // that name (a dangling link included), so two writers never share a file.
  [[nodiscard]] static FileResult<File> create_new(const std::filesystem::path& path, mode_t mode = 0666);
  // Opens an existing file for reading, following links.
  [[nodiscard]] static FileResult<File> open_for_reading(const std::filesystem::path& path);

  // Writes every byte, retrying interrupted and partial writes.
  [[nodiscard]] FileResult<void> write_all(std::span<const std::uint8_t> bytes);
  // Reads from the current position to the end of the file.
  [[nodiscard]] FileResult<std::vector<std::uint8_t>> read_to_end();
  // Flushes the file's data and metadata to the disk (fsync).
  [[nodiscard]] FileResult<void> sync();
  // Closes now; a failure to close is not reported (the data was synced).
  void close();

  [[nodiscard]] int descriptor() const { return fd_; }

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The whole content of the file at `path` (links followed).
[[nodiscard]] FileResult<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

// Renames `from` onto `to`, replacing an existing file atomically.
[[nodiscard]] FileResult<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries to the disk, so a rename into it survives a
// power loss.
[[nodiscard]] FileResult<void> sync_folder(const std::filesystem::path& folder);

// Creates `folder` with every missing parent; an existing folder succeeds.
[[nodiscard]] FileResult<void> create_folders(const std::filesystem::path& folder);

}  // namespace platform
