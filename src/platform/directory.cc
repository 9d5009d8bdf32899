/*
 * Lists a directory one entry at a time, skipping "." and "..", and queries or unlinks entries
 * relative to the open directory instead of by path. Errors come back as errno values. The reader
 * owns the stream: a move leaves the source null, and the destructor closes it only when it is
 * still set.
 */
#include "platform/directory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

std::expected<DirectoryReader, int> DirectoryReader::open(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::unexpected(errno);
  return DirectoryReader(dir);
}

DirectoryReader::DirectoryReader(DirectoryReader&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

DirectoryReader::~DirectoryReader() {
  if (dir_ != nullptr) ::closedir(dir_);
}

std::expected<std::optional<DirectoryEntry>, int> DirectoryReader::next() {
  while (true) {
    // errno is cleared first because readdir returns null both at the end and on error; only a
    // nonzero errno after a null tells the two apart.
    errno = 0;
    const dirent* raw = ::readdir(dir_);
    if (raw == nullptr) {
      if (errno != 0) return std::unexpected(errno);
      return std::optional<DirectoryEntry>();
    }
    const std::string_view name(raw->d_name);
    if (name == "." || name == "..") continue;
    DirectoryEntry entry;
    entry.name = std::string(name);
    switch (raw->d_type) {
      case DT_REG:
        entry.type = FileType::kRegular;
        break;
      case DT_DIR:
        entry.type = FileType::kDirectory;
        break;
      case DT_LNK:
        entry.type = FileType::kSymlink;
        break;
      case DT_UNKNOWN: {
        // Some file systems leave the type to a separate query.
        auto status = entry_status(entry.name);
        if (status) {
          entry.type = status->type;
        } else {
          // A failed query is kept on the entry instead of failing the whole listing, so the
          // caller still sees the name.
          entry.type_error = status.error();
        }
        break;
      }
      default:
        entry.type = FileType::kOther;
        break;
    }
    return std::optional<DirectoryEntry>(std::move(entry));
  }
}

std::expected<FileStatus, int> DirectoryReader::entry_status(const std::string& name) const {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW reports a link itself rather than its target, matching what DT_LNK
  // reports.
  if (::fstatat(::dirfd(dir_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return status_from_stat(st);
}

std::expected<void, int> DirectoryReader::remove_entry(const std::string& name) const {
  // With flags 0 only non-directories are removed; a folder fails with an errno.
  if (::unlinkat(::dirfd(dir_), name.c_str(), 0) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace platform
