#include "media/job_folders.h"

#include <string>
#include <system_error>
#include <vector>

#include "base/sha256.h"
#include "base/uuid.h"
#include "media/grants.h"
#include "platform/directory.h"
#include "platform/files.h"

namespace media {
namespace {

// The names of the entries of `folder` that are folders themselves (not
// links) and that `named_by_us` accepts.
template <class Accept>
std::vector<std::string> own_folders(const std::filesystem::path& folder, Accept named_by_us) {
  std::vector<std::string> names;
  auto reader = platform::DirectoryReader::open(folder);
  if (!reader) return names;
  while (true) {
    auto entry = reader->next();
    if (!entry || !*entry) break;
    if ((*entry)->type == platform::FileType::kDirectory && named_by_us((*entry)->name)) {
      names.push_back(std::move((*entry)->name));
    }
  }
  return names;
}

bool is_real_folder(const std::filesystem::path& path) {
  auto status = platform::link_status(path);
  return status && status->type == platform::FileType::kDirectory;
}

}  // namespace

std::filesystem::path jobs_folder(const std::filesystem::path& media_folder) { return media_folder / "jobs"; }

void sweep_job_leftovers(const std::filesystem::path& root) {
  for (const auto& partition : own_folders(root, [](const std::string& name) { return base::is_lower_hex_digest(name); })) {
    const auto media = media_folder(root / partition);
    const auto jobs = jobs_folder(media);
    if (!is_real_folder(media) || !is_real_folder(jobs)) continue;
    for (const auto& job : own_folders(jobs, [](const std::string& name) { return base::is_uuid_v4(name); })) {
      // Removes links inside the job folder as links; nothing outside it.
      std::error_code ec;
      std::filesystem::remove_all(jobs / job, ec);
    }
  }
}

}  // namespace media
