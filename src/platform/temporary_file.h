// A temporary file that cleans up after itself: created new at a chosen
// path, kept open for writing, and closed and deleted when its owner lets
// go of it, unless it was moved onto its final name first; deleted too when
// the process ends before that (exit_cleanup.h). Not thread-safe; one owner
// uses it.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include <sys/types.h>

#include "platform/exit_cleanup.h"
#include "platform/file_io.h"

namespace platform {

class TemporaryFile {
 public:
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  // Creates `path` with create_new_file(); nothing is created on failure.
  [[nodiscard]] static std::expected<TemporaryFile, std::error_code> create_new(std::filesystem::path path,
                                                                               mode_t mode);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The open descriptor; invalid after close().
  [[nodiscard]] const UniqueFd& fd() const { return fd_; }
  [[nodiscard]] std::expected<void, std::error_code> close() { return fd_.close(); }

  // Renames the file onto `destination`, replacing a file there (see
  // move_replacing()). After success the file is no longer this object's to
  // delete.
  [[nodiscard]] std::expected<void, std::error_code> move_onto(const std::filesystem::path& destination,
                                                               bool write_through);

  // Closes the file and deletes it unless it was moved; failures (the file
  // already gone included) are ignored.
  void discard();

 private:
  TemporaryFile(std::filesystem::path path, UniqueFd fd, ExitRemoval at_exit)
      : path_(std::move(path)), fd_(std::move(fd)), at_exit_(std::move(at_exit)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
  bool owned_ = true;
  ExitRemoval at_exit_;  // listed while owned
};

}  // namespace platform
