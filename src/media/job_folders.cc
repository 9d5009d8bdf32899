#include "media/job_folders.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>

#include "base/sha256.h"
#include "base/uuid.h"
#include "media/cache.h"
#include "media/grants.h"
#include "platform/directory.h"
#include "platform/durable_file.h"
#include "platform/file_io.h"
#include "platform/files.h"

namespace media {
namespace {

// The file in a job folder that holds the path of the export's temporary
// result, as raw bytes.
constexpr const char* kTemporaryResultRecord = "temporary-result";

// The names of the entries of `folder` that `wanted` accepts.
template <class Accept>
std::vector<std::string> entry_names(const std::filesystem::path& folder, Accept wanted) {
  std::vector<std::string> names;
  auto reader = platform::DirectoryReader::open(folder);
  if (!reader) return names;
  while (true) {
    auto entry = reader->next();
    if (!entry || !*entry) break;
    if (wanted(**entry)) names.push_back(std::move((*entry)->name));
  }
  return names;
}

// The names of the entries of `folder` that are folders themselves (not
// links) and that `named_by_us` accepts.
template <class Accept>
std::vector<std::string> own_folders(const std::filesystem::path& folder, Accept named_by_us) {
  return entry_names(folder, [&](const platform::DirectoryEntry& entry) {
    return entry.type == platform::FileType::kDirectory && named_by_us(entry.name);
  });
}

bool is_real_folder(const std::filesystem::path& path) {
  auto status = platform::link_status(path);
  return status && status->type == platform::FileType::kDirectory;
}

// Whether `name` is `prefix`, then what `middle` accepts, then `suffix`.
template <class Accept>
bool has_form(std::string_view name, std::string_view prefix, Accept middle, std::string_view suffix) {
  return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix) &&
         middle(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// The names proxy.cc and material.cc give the files ffmpeg writes.
bool is_cache_partial_name(std::string_view name) {
  return has_form(name, "", base::is_lower_hex_digest, ".partial.mp4") ||
         has_form(name, "", base::is_lower_hex_digest, ".partial.jpg");
}

// The name preview_export.cc gives the temporary result.
bool is_temporary_result_name(std::string_view name) {
  return has_form(name, ".zor-", base::is_uuid_v4, ".partial.mp4");
}

// Deletes the entries of `folder` that are regular files (links, pipes and
// the like are never touched) and that `named_by_us` accepts.
template <class Accept>
void remove_own_files(const std::filesystem::path& folder, Accept named_by_us) {
  auto reader = platform::DirectoryReader::open(folder);
  if (!reader) return;
  while (true) {
    auto entry = reader->next();
    if (!entry || !*entry) break;
    if (!named_by_us((*entry)->name)) continue;
    // Asked again just before the deletion, never through a link.
    auto status = reader->entry_status((*entry)->name);
    if (status && status->type == platform::FileType::kRegular) (void)reader->remove_entry((*entry)->name);
  }
}

// Deletes the temporary result the job folder `job` records, when the
// record is one this program wrote and a regular file stands there. False
// while the file may still be there: its folder cannot be opened now (no
// permission, a path through a file or a link loop, a failing disk) or the
// deletion failed; the record is what lets a later start try again. A
// missing file, a missing folder, or a record this program would never act
// on is done with.
bool clear_recorded_result(const std::filesystem::path& job) {
  auto record = platform::open_regular_file(job / kTemporaryResultRecord, O_RDONLY | O_NOFOLLOW);
  if (!record) return true;
  std::array<std::uint8_t, PATH_MAX + 1> bytes{};
  auto count = platform::read_fully(record->get(), bytes);
  if (!count || *count == 0 || *count > PATH_MAX) return true;
  const std::string text(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*count));
  if (text.find('\0') != std::string::npos) return true;
  const std::filesystem::path recorded(text);
  if (!recorded.is_absolute() || !is_temporary_result_name(recorded.filename().native())) return true;
  const std::string name = recorded.filename().native();
  const auto removed = [&]() -> std::expected<void, int> {
    auto folder = platform::DirectoryReader::open(recorded.parent_path());
    if (!folder) return std::unexpected(folder.error());
    // Asked just before the deletion, never through a link.
    auto status = folder->entry_status(name);
    if (!status) return std::unexpected(status.error());
    // A link, a pipe or a folder at the name is not what the export wrote.
    if (status->type != platform::FileType::kRegular) return {};
    return folder->remove_entry(name);
  }();
  return removed || removed.error() == ENOENT;
}

// Removes the content of `folder` but the entry `kept` (links as links).
void remove_all_but(const std::filesystem::path& folder, const std::string& kept) {
  const auto others = entry_names(folder, [&](const platform::DirectoryEntry& entry) { return entry.name != kept; });
  for (const auto& name : others) {
    std::error_code ec;
    std::filesystem::remove_all(folder / name, ec);
  }
}

}  // namespace

std::filesystem::path jobs_folder(const std::filesystem::path& media_folder) { return media_folder / "jobs"; }

std::expected<void, std::error_code> record_temporary_result(const std::filesystem::path& job_folder,
                                                             const std::filesystem::path& temp) {
  auto opened = platform::open_for_writing(job_folder / kTemporaryResultRecord);
  if (!opened) return std::unexpected(std::error_code(opened.error(), std::generic_category()));
  platform::UniqueFd file(*opened);
  const std::string& bytes = temp.native();
  return platform::write_synced_and_close(
      file, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void sweep_job_leftovers(const std::filesystem::path& root) {
  for (const auto& partition : own_folders(root, [](const std::string& name) { return base::is_lower_hex_digest(name); })) {
    const auto media = media_folder(root / partition);
    if (!is_real_folder(media)) continue;
    const auto cache = cache_folder(media);
    if (is_real_folder(cache)) remove_own_files(cache, is_cache_partial_name);
    const auto jobs = jobs_folder(media);
    if (!is_real_folder(jobs)) continue;
    for (const auto& job : own_folders(jobs, [](const std::string& name) { return base::is_uuid_v4(name); })) {
      // A temporary result that stays for now keeps its record, and only
      // that, for the next start.
      if (!clear_recorded_result(jobs / job)) {
        remove_all_but(jobs / job, kTemporaryResultRecord);
        continue;
      }
      // Removes links inside the job folder as links; nothing outside it.
      std::error_code ec;
      std::filesystem::remove_all(jobs / job, ec);
    }
  }
}

}  // namespace media
