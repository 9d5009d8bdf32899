// The start-up sweep of job folders an earlier run left behind.
#include "media/job_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/sha256.h"
#include "platform/temp_dir.h"

namespace media {
namespace {

using platform::testing::TempDir;
using platform::testing::write_file;

constexpr const char* kJob = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherJob = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Left-over job folders of every partition go, with their content; a link
// named like a job (its target untouched), names the program never gives,
// files, and anything outside the jobs folders stay.
TEST(JobFolders, SweepRemovesOnlyLeftOverJobFolders) {
  TempDir dir;
  const auto root = dir / "local-attachments-accounts";
  const auto jobs = jobs_folder(root / base::sha256_hex("acct-1") / "media-v1");
  const auto other_jobs = jobs_folder(root / base::sha256_hex("acct-2") / "media-v1");
  write_file(jobs / kJob / "part-0.mp4", "torn");
  write_file(jobs / kJob / "parts.txt", "file 'part-0.mp4'\n");
  write_file(other_jobs / kOtherJob / "stderr.log", "");
  std::filesystem::create_directories(other_jobs / kJob);

  // What the program did not name.
  const auto elsewhere = write_file(dir / "elsewhere" / "keep.mp4", "user's");
  std::filesystem::create_directory_symlink(dir / "elsewhere", jobs / kOtherJob);
  write_file(jobs / "notes" / "keep.txt");
  write_file(jobs / "0F8FAD5B-D9CB-469F-A165-70867728950E" / "keep.txt");
  write_file(jobs / "0f8fad5b-d9cb-169f-a165-70867728950e" / "keep.txt");  // not version 4
  write_file(jobs / "7c9e6679-7425-40de-944b-e07fc1f90ae8", "a file");
  write_file(root / base::sha256_hex("acct-1") / "media-v1" / "cache" / kJob / "keep");
  // Partitions reached through a link, or not named by a digest.
  const auto linked_target = dir / "linked-partition";
  write_file(jobs_folder(linked_target / "media-v1") / kJob / "keep");
  std::filesystem::create_directory_symlink(linked_target, root / base::sha256_hex("acct-3"));
  write_file(jobs_folder(root / "not-a-partition" / "media-v1") / kJob / "keep");
  // A jobs folder that is a link.
  const auto linked_jobs = dir / "linked-jobs";
  write_file(linked_jobs / kJob / "keep");
  std::filesystem::create_directories(root / base::sha256_hex("acct-4") / "media-v1");
  std::filesystem::create_directory_symlink(linked_jobs, jobs_folder(root / base::sha256_hex("acct-4") / "media-v1"));

  sweep_job_leftovers(root);

  EXPECT_FALSE(std::filesystem::exists(jobs / kJob));
  EXPECT_FALSE(std::filesystem::exists(other_jobs / kOtherJob));
  EXPECT_FALSE(std::filesystem::exists(other_jobs / kJob));
  EXPECT_TRUE(std::filesystem::is_directory(jobs));
  EXPECT_TRUE(std::filesystem::is_symlink(jobs / kOtherJob));
  EXPECT_TRUE(std::filesystem::exists(elsewhere));
  for (const auto& kept :
       {jobs / "notes" / "keep.txt", jobs / "0F8FAD5B-D9CB-469F-A165-70867728950E" / "keep.txt",
        jobs / "0f8fad5b-d9cb-169f-a165-70867728950e" / "keep.txt", jobs / "7c9e6679-7425-40de-944b-e07fc1f90ae8",
        root / base::sha256_hex("acct-1") / "media-v1" / "cache" / kJob / "keep",
        jobs_folder(linked_target / "media-v1") / kJob / "keep",
        jobs_folder(root / "not-a-partition" / "media-v1") / kJob / "keep", linked_jobs / kJob / "keep"}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
}

// A first start has nothing to sweep and makes nothing.
TEST(JobFolders, SweepOfAMissingRootMakesNothing) {
  TempDir dir;
  sweep_job_leftovers(dir / "local-attachments-accounts");
  EXPECT_FALSE(std::filesystem::exists(dir / "local-attachments-accounts"));
}

}  // namespace
}  // namespace media
