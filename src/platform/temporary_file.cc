#include "platform/temporary_file.h"

#include <utility>

#include "platform/durable_file.h"

namespace platform {

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      owned_(std::exchange(other.owned_, false)),
      at_exit_(std::move(other.at_exit_)) {}

std::expected<TemporaryFile, std::error_code> TemporaryFile::create_new(std::filesystem::path path, mode_t mode) {
  // Listed before it exists: at the process's end no file is made after
  // the removal.
  ExitRemoval at_exit(path);
  auto fd = create_new_file(path, mode);
  if (!fd) return std::unexpected(fd.error());
  return TemporaryFile(std::move(path), std::move(*fd), std::move(at_exit));
}

std::expected<void, std::error_code> TemporaryFile::move_onto(const std::filesystem::path& destination,
                                                              bool write_through) {
  auto moved = move_replacing(path_, destination, write_through);
  // When only the folder flush failed the name is already gone, and a later
  // deletion of it is a harmless no-op.
  if (moved) {
    owned_ = false;
    at_exit_.release();
  }
  return moved;
}

void TemporaryFile::discard() {
  (void)fd_.close();
  if (std::exchange(owned_, false)) (void)remove_file(path_);
  at_exit_.release();
}

}  // namespace platform
