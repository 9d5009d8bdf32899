// Reading a folder's entries one by one, in the order the file system gives
// them, with the type of each entry; symbolic links are reported as links and
// never followed.
#pragma once

#include <dirent.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"

namespace platform {

struct DirectoryEntry {
  std::string name;  // the raw bytes of the name; never "." or ".."
  FileType type = FileType::kOther;
  // Non-zero (an errno) when the entry's type could not be read; the type is
  // then kOther.
  int type_error = 0;
};

// An open folder listing. Movable, not copyable; one thread at a time.
class DirectoryReader {
 public:
  [[nodiscard]] static std::expected<DirectoryReader, int> open(const std::filesystem::path& folder);

  DirectoryReader(DirectoryReader&& other) noexcept;
  DirectoryReader& operator=(DirectoryReader&&) = delete;
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;
  ~DirectoryReader();

  // The next entry; nullopt after the last. An error when the listing cannot
  // be read further (then stop reading).
  [[nodiscard]] std::expected<std::optional<DirectoryEntry>, int> next();

  // Metadata of one entry of this folder, links not followed.
  [[nodiscard]] std::expected<FileStatus, int> entry_status(const std::string& name) const;

  // Deletes one entry of this folder that is not a folder.
  [[nodiscard]] std::expected<void, int> remove_entry(const std::string& name) const;

 private:
  explicit DirectoryReader(DIR* dir) : dir_(dir) {}
  DIR* dir_;
};

}  // namespace platform
