// Files written durably: a temporary file created new beside its final name,
// written, flushed to disk and renamed onto the final name.
//
// Errors are errno values; callers map them to their family's codes.
// Objects of these classes are not thread-safe; one owner uses each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace platform {

// An open file descriptor, closed when the object is destroyed.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  // Creates `path` for reading and writing; fails (EEXIST) when anything,
  // a dangling symbolic link included, already has that name.
  [[nodiscard]] static std::expected<File, int> create_new(const std::filesystem::path& path);
  // Opens an existing file for reading only.
  [[nodiscard]] static std::expected<File, int> open_read(const std::filesystem::path& path);

  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Writes every byte at the current position, retrying short writes.
  [[nodiscard]] std::expected<void, int> write_all(std::span<const std::uint8_t> bytes);
  // Reads up to `buffer.size()` bytes; 0 means the end of the file.
  [[nodiscard]] std::expected<std::size_t, int> read(std::span<std::uint8_t> buffer);
  // Asks the kernel to start writing the given range to the disk without
  // waiting, so a later sync() has less left to do. Advisory: failures are
  // left for sync() to report.
  void start_writeback(std::uint64_t offset, std::uint64_t length);
  // Flushes the file's data and metadata to the disk.
  [[nodiscard]] std::expected<void, int> sync();
  // Closes the descriptor; harmless when already closed.
  void close();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A file created new at a chosen path that belongs to this object: it is
// closed and deleted when the object is destroyed, unless it was moved onto
// its final name first.
class TemporaryFile {
 public:
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // Creates the file with File::create_new; nothing is created on failure.
  [[nodiscard]] static std::expected<TemporaryFile, int> create_new(std::filesystem::path path);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The open file; closed (is_open() false) after close().
  [[nodiscard]] File& file() { return file_; }

  // Renames the file onto `destination`, replacing a file there. After
  // success the file is no longer this object's to delete.
  [[nodiscard]] std::expected<void, int> move_onto(const std::filesystem::path& destination);

  // Closes the file and deletes it unless it was moved onto its final name;
  // failures (the file already gone included) are ignored.
  void discard();

 private:
  TemporaryFile(std::filesystem::path path, File file) : path_(std::move(path)), file_(std::move(file)) {}

  std::filesystem::path path_;
  File file_;
  bool owned_ = true;
};

}  // namespace platform
