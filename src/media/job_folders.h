// The working folders of preview exports: one folder named by a fresh UUID
// under "jobs" in an account's media folder for each running export, and
// the sweep that removes those an earlier run left behind.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace media {

// The folder that holds the job folders: `media_folder` joined with "jobs".
[[nodiscard]] std::filesystem::path jobs_folder(const std::filesystem::path& media_folder);

// Notes in `job_folder` the path of the export's temporary result (a
// ".zor-<uuid>.partial.mp4" beside the destination, outside the data
// folder), flushed to the device, so that the sweep of a job folder a
// killed process left removes that file too. For before the file exists.
[[nodiscard]] std::expected<void, std::error_code> record_temporary_result(const std::filesystem::path& job_folder,
                                                                           const std::filesystem::path& temp);

// Removes what media jobs left under `root` (the folder of the account
// partitions): a clean-up that failed, or a process that was killed, leaves
// it for good otherwise. Only what this program names is touched, in
// partition folders named by 64 lowercase hexadecimal digits:
// - every folder named by a version-4 UUID in "<partition>/media-v1/jobs",
//   and, before it, the temporary result it records
//   (record_temporary_result()) when that is an absolute path whose last
//   name is ".zor-<version-4 UUID>.partial.mp4" and a regular file stands
//   there (a link at that name stays, and so does its target). While that
//   file may still be there but cannot be removed (its folder cannot be
//   opened, or the deletion fails), the job folder keeps its record, and
//   only that, for the next start to try again; a missing folder or file
//   is gone for good;
// - every regular file in "<partition>/media-v1/cache" named like the
//   partial file of a proxy or a frame strip ("<64 lowercase hexadecimal
//   digits>.partial.mp4" or ".partial.jpg").
// No link is followed on the way (a link at any of those names is left
// alone, and so is its target), and nothing else in those folders is
// removed. Failures are ignored: what stays is tried again at the next
// start. For the start, before any job can run.
void sweep_job_leftovers(const std::filesystem::path& root);

}  // namespace media
