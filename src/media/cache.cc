/*
 * Measures a folder's own entries and empties the account's preview cache, both reading one
 * directory level through platform::DirectoryReader.
 */
#include "media/cache.h"

#include "media/os_failure.h"
#include "platform/directory.h"
#include "platform/files.h"

namespace media {

std::filesystem::path cache_folder(const AccountMedia& media) { return cache_folder(media.folder); }

std::filesystem::path cache_folder(const std::filesystem::path& media_folder) { return media_folder / "cache"; }

// Reading stops at the end or at the first read error, so an error partway through yields the
// total counted so far; entries whose status fails add nothing.
std::expected<std::uint64_t, std::string> directory_size(const std::filesystem::path& folder) {
  auto reader = platform::DirectoryReader::open(folder);
  if (!reader) return os_failure(reader.error());
  std::uint64_t total = 0;
  while (true) {
    auto next = reader->next();
    if (!next || !*next) break;
    if ((*next)->type == platform::FileType::kDirectory) continue;
    if (auto status = reader->entry_status((*next)->name)) total += status->size;
  }
  return total;
}

// A cache folder that does not exist answers clearedBytes 0 without failing.
framework::Reply clear_preview_cache(const AccountMedia& media) {
  const auto folder = cache_folder(media);
  std::uint64_t cleared = 0;
  const auto answer = [&] { return base::json::value(base::json::object{{"clearedBytes", cleared}}); };
  if (!platform::file_status(folder)) return answer();
  auto reader = platform::DirectoryReader::open(folder);
  if (!reader) return os_failure(reader.error());
  while (true) {
    auto next = reader->next();
    if (!next) return os_failure(next.error());
    if (!*next) break;
    const auto& entry = **next;
    if (entry.type_error != 0) return os_failure(entry.type_error);
    if (entry.type == platform::FileType::kDirectory || entry.type == platform::FileType::kSymlink) continue;
    auto status = reader->entry_status(entry.name);
    if (!status) return os_failure(status.error());
    if (auto removed = reader->remove_entry(entry.name); !removed) return os_failure(removed.error());
    // Bytes are added only after the removal succeeded, so a failure never counts a file that is
    // still there.
    cleared += status->size;
  }
  return answer();
}

}  // namespace media
