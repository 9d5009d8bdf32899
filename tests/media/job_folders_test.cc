// The start-up sweep of job folders an earlier run left behind.
#include "media/job_folders.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/uuid.h"
#include "platform/special_files.h"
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

// The temporary result a left-over job folder records goes with it, but
// only a regular file at an absolute path with the name an export gives;
// anything else the record could name stays, and the job folder goes
// anyway.
TEST(JobFolders, SweepRemovesTheRecordedTemporaryResultOnly) {
  TempDir dir;
  const auto root = dir / "local-attachments-accounts";
  const auto jobs = jobs_folder(root / base::sha256_hex("acct-1") / "media-v1");
  const auto out = dir / "out";
  const auto user_file = write_file(out / "keep.mp4", "user's");
  const auto temp_name = [](const std::string& uuid) { return ".zor-" + uuid + ".partial.mp4"; };

  struct Case {
    const char* what;
    std::filesystem::path recorded;  // what the record names
    bool removed;                    // whether the file there goes
  };
  std::vector<Case> cases;
  const auto temp = write_file(out / temp_name(base::uuid_v4()), "half");
  cases.push_back({"the temporary result", temp, true});
  const auto link = out / temp_name(base::uuid_v4());
  std::filesystem::create_symlink(user_file, link);
  cases.push_back({"a link at the name", link, false});
  const auto fifo = platform::testing::make_fifo(out / temp_name(base::uuid_v4()));
  cases.push_back({"a named pipe at the name", fifo, false});
  const auto folder = out / temp_name(base::uuid_v4());
  std::filesystem::create_directories(folder);
  cases.push_back({"a folder at the name", folder, false});
  cases.push_back({"another name", user_file, false});
  const auto upper = write_file(out / ".zor-0F8FAD5B-D9CB-469F-A165-70867728950E.partial.mp4");
  cases.push_back({"an upper-case UUID", upper, false});
  const auto not_v4 = write_file(out / ".zor-0f8fad5b-d9cb-169f-a165-70867728950e.partial.mp4");
  cases.push_back({"not a version-4 UUID", not_v4, false});
  const auto relative_target = write_file(out / temp_name(base::uuid_v4()));
  cases.push_back({"a relative path", std::filesystem::relative(relative_target), false});

  std::vector<std::filesystem::path> job_folders;
  for (const auto& c : cases) {
    const auto job = jobs / base::uuid_v4();
    std::filesystem::create_directories(job);
    ASSERT_TRUE(record_temporary_result(job, c.recorded)) << c.what;
    write_file(job / "part-0.mp4");
    job_folders.push_back(job);
  }
  // A record reached through a link to a folder named like a job is never
  // read, and one naming its target with a newline after it is not that
  // name.
  const auto linked_temp = write_file(out / temp_name(base::uuid_v4()));
  ASSERT_TRUE(record_temporary_result(write_file(dir / "elsewhere" / "x").parent_path(), linked_temp));
  std::filesystem::create_directory_symlink(dir / "elsewhere", jobs / base::uuid_v4());
  const auto newline_temp = write_file(out / temp_name(base::uuid_v4()));
  write_file(jobs / base::uuid_v4() / "temporary-result", newline_temp.string() + "\n");
  // Nor is a record with a zero byte, which the system would cut short.
  const std::string cut_name = temp_name(base::uuid_v4());
  const auto cut_temp = write_file(out / cut_name);
  write_file(jobs / base::uuid_v4() / "temporary-result", out.string() + std::string(1, '\0') + "/sub/" + cut_name);

  sweep_job_leftovers(root);

  for (const auto& c : cases) {
    const bool present = std::filesystem::symlink_status(c.recorded).type() != std::filesystem::file_type::not_found;
    EXPECT_EQ(present, !c.removed) << c.what;
  }
  for (const auto& job : job_folders) EXPECT_FALSE(std::filesystem::exists(job)) << job;
  EXPECT_EQ(platform::testing::read_text(user_file), "user's");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(linked_temp));
  EXPECT_TRUE(std::filesystem::exists(newline_temp));
  EXPECT_TRUE(std::filesystem::exists(cut_temp));
}

// A recorded temporary result whose folder cannot be opened at the sweep
// may still be there: its job folder keeps the record, and only that. The
// next sweep, with the folder back, removes the file and the job folder, or
// only the job folder when the file is gone meanwhile. A folder or a file
// that does not exist holds nothing to wait for: the job folder goes at once.
TEST(JobFolders, SweepKeepsTheRecordOfAResultItCannotReach) {
  TempDir dir;
  const auto root = dir / "local-attachments-accounts";
  const auto jobs = jobs_folder(root / base::sha256_hex("acct-1") / "media-v1");
  const auto temp_name = [] { return ".zor-" + base::uuid_v4() + ".partial.mp4"; };
  // What stands on the way to the folder and keeps it from being opened,
  // for root too (permissions would not).
  const auto blocker = dir / "blocker";
  const auto target = write_file(dir / "elsewhere" / "keep", "user's");
  struct Case {
    const char* what;
    std::function<void()> block;
    bool file_back;  // whether the file is still there once the folder is back
  } cases[] = {
      {"a path through a file", [&] { write_file(blocker, "not a folder"); }, true},
      {"a path through a link loop", [&] { std::filesystem::create_symlink(blocker.filename(), blocker); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto job = jobs / base::uuid_v4();
    const auto temp = blocker / "out" / temp_name();
    std::filesystem::create_directories(job);
    ASSERT_TRUE(record_temporary_result(job, temp));
    write_file(job / "part-0.mp4", "torn");
    std::filesystem::create_directory_symlink(target.parent_path(), job / "a link");
    c.block();

    sweep_job_leftovers(root);

    std::vector<std::string> left;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(job, ec), end; !ec && it != end; it.increment(ec)) {
      left.push_back(it->path().filename());
    }
    EXPECT_EQ(left, std::vector<std::string>{"temporary-result"});
    EXPECT_TRUE(std::filesystem::exists(target));

    std::filesystem::remove(blocker);
    std::filesystem::create_directories(blocker / "out");
    if (c.file_back) write_file(temp, "half");

    sweep_job_leftovers(root);

    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_FALSE(std::filesystem::exists(job));
    std::filesystem::remove_all(blocker);
  }

  const auto folder_gone = jobs / base::uuid_v4();
  std::filesystem::create_directories(folder_gone);
  ASSERT_TRUE(record_temporary_result(folder_gone, dir / "unplugged" / temp_name()));
  const auto file_gone = jobs / base::uuid_v4();
  std::filesystem::create_directories(file_gone);
  ASSERT_TRUE(record_temporary_result(file_gone, target.parent_path() / temp_name()));

  sweep_job_leftovers(root);

  EXPECT_FALSE(std::filesystem::exists(folder_gone));
  EXPECT_FALSE(std::filesystem::exists(file_gone));
}

// In each partition's cache, the partial files of proxies and strips go;
// finished files, logs, other names, links (and their targets), pipes and
// folders named like them, and caches reached through a link stay.
TEST(JobFolders, SweepRemovesCachePartialsOnly) {
  TempDir dir;
  const auto root = dir / "local-attachments-accounts";
  const auto cache = root / base::sha256_hex("acct-1") / "media-v1" / "cache";
  const auto other_cache = root / base::sha256_hex("acct-2") / "media-v1" / "cache";
  const std::string key = base::sha256_hex("a proxy");
  const std::string other_key = base::sha256_hex("a strip");
  std::string upper_key = key;
  for (char& c : upper_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const std::vector<std::filesystem::path> gone = {
      write_file(cache / (key + ".partial.mp4")),
      write_file(cache / (other_key + ".partial.jpg")),
      write_file(other_cache / (key + ".partial.mp4")),
  };
  const auto target = write_file(dir / "user" / "notes.txt", "user's");
  const auto linked_cache = dir / "linked-cache";
  std::vector<std::filesystem::path> kept = {
      write_file(cache / (key + ".mp4")),
      write_file(cache / (other_key + ".jpg")),
      write_file(cache / "stdout.log"),
      write_file(cache / (upper_key + ".partial.mp4")),
      write_file(cache / (key.substr(1) + ".partial.mp4")),
      write_file(cache / (key + ".partial.webm")),
      write_file(cache / ("x" + key + ".partial.mp4")),
      write_file(cache / (key + ".partial.mp4.keep")),
      platform::testing::make_fifo(cache / (other_key + ".partial.mp4")),
      write_file(cache / (base::sha256_hex("a folder") + ".partial.mp4") / "keep"),
      write_file(linked_cache / (key + ".partial.mp4")),
      target,
  };
  const auto link = cache / (base::sha256_hex("a link") + ".partial.mp4");
  std::filesystem::create_symlink(target, link);
  kept.push_back(link);
  // A cache folder that is a link.
  std::filesystem::create_directories(root / base::sha256_hex("acct-3") / "media-v1");
  std::filesystem::create_directory_symlink(linked_cache, root / base::sha256_hex("acct-3") / "media-v1" / "cache");

  sweep_job_leftovers(root);

  for (const auto& file : gone) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  for (const auto& item : kept) {
    EXPECT_NE(std::filesystem::symlink_status(item).type(), std::filesystem::file_type::not_found) << item;
  }
  EXPECT_EQ(platform::testing::read_text(target), "user's");
}

// A first start has nothing to sweep and makes nothing.
TEST(JobFolders, SweepOfAMissingRootMakesNothing) {
  TempDir dir;
  sweep_job_leftovers(dir / "local-attachments-accounts");
  EXPECT_FALSE(std::filesystem::exists(dir / "local-attachments-accounts"));
}

}  // namespace
}  // namespace media
