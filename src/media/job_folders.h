// The working folders of preview exports: one folder named by a fresh UUID
// under "jobs" in an account's media folder for each running export, and
// the sweep that removes those an earlier run left behind.
#pragma once

#include <filesystem>

namespace media {

// The folder that holds the job folders: `media_folder` joined with "jobs".
[[nodiscard]] std::filesystem::path jobs_folder(const std::filesystem::path& media_folder);

// Removes every job folder left under `root` (the folder of the account
// partitions): a clean-up that failed, or a process that was killed, leaves
// them for good otherwise. Only what this program names is touched: folders
// named by a version-4 UUID in "<partition>/media-v1/jobs", where the
// partition folder's name is 64 lowercase hexadecimal digits. No link is
// followed on the way (a link at any of those names is left alone, and so
// is its target), and nothing else in those folders is removed. Failures
// are ignored: what stays is tried again at the next start. For the start,
// before any job can run.
void sweep_job_leftovers(const std::filesystem::path& root);

}  // namespace media
