/*
 * Creates folders and files with owner-only modes, and narrows the modes of ones that already
 * exist. create_private_folders makes each new folder through make_folder, which sets the mode
 * again on the opened folder so the umask has no say in it. When a parent is missing, it recurses
 * upward to make it first. An entry that already exists is accepted when it is a folder, or, for
 * files, left as it is.
 */
#include "platform/private_storage.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/files.h"

namespace platform {
namespace {

bool is_folder(const std::filesystem::path& path) {
  auto status = file_status(path);
  return status && status->type == FileType::kDirectory;
}

// mkdir() applies the umask, which could take the owner's own rights; the
// mode is set again on the new folder itself (never through a link that
// might have replaced it).
std::expected<void, std::error_code> make_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0) return std::unexpected(last_os_error());
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::fchmod(fd.get(), kPrivateFolderMode) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace

std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& folder) {
  auto made = make_folder(folder);
  if (made) return made;
  if (made.error() == std::errc::file_exists) return is_folder(folder) ? std::expected<void, std::error_code>() : made;
  // Only a missing parent is worth climbing for; any other error ends the call here.
  if (made.error() != std::errc::no_such_file_or_directory) return made;
  const std::filesystem::path parent = folder.parent_path();
  // The top has been reached: "/" is its own parent, and a relative name such as "x" has an empty
  // one, so the ENOENT is returned.
  if (parent.empty() || parent == folder) return made;
  // Example: for /a/b/c with only /a existing, this call makes /a/b, and c is then made below.
  if (auto parents = create_private_folders(parent); !parents) return parents;
  made = make_folder(folder);
  // Another process may have made it meanwhile.
  if (!made && made.error() == std::errc::file_exists && is_folder(folder)) return {};
  return made;
}

std::expected<void, std::error_code> restrict_folder_to_owner(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
  // Only the group and other bits decide: 0750 gives 050 and is set to 0700, while 0500 gives 0
  // and stays 0500.
  if ((st.st_mode & 077) == 0) return {};
  if (::fchmod(fd.get(), kPrivateFolderMode) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, std::error_code> restrict_file_to_owner(int fd) {
  if (::fchmod(fd, kPrivateFileMode) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, std::error_code> create_private_file(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (!fd.valid()) {
    // An existing entry counts as success and is neither checked nor changed; O_EXCL does not
    // follow a link, so a link at the name also ends here.
    if (errno == EEXIST) return {};
    return std::unexpected(last_os_error());
  }
  if (auto restricted = restrict_file_to_owner(fd.get()); !restricted) return restricted;
  // The close's own result is returned, so a failed close is reported too.
  return fd.close();
}

}  // namespace platform
