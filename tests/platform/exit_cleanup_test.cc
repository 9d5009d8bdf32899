// The end of the process while work runs: children killed and reaped,
// listed working files and folders removed. Each case ends a process of its
// own (a death test), since the end closes the process's lists for good.
#include "platform/exit_cleanup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/process.h"
#include "platform/temp_dir.h"
#include "platform/temporary_file.h"

namespace platform {
namespace {

using testing::TempDir;
using testing::write_file;

constexpr std::chrono::milliseconds kBound{5000};

// Ends the death test's process with `code` when `failed`.
void fail_with(bool failed, int code) {
  if (failed) std::_Exit(code);
}

// A child whose owner watches it on another thread, as a media job's tool
// runner does, is killed and reaped by the end; the owner then finds it gone
// and no new child starts. Listed paths go; a path no longer listed stays.
void end_while_a_child_runs(const std::filesystem::path& dir) {
  auto child = ChildProcess::spawn({.program = "/bin/sleep", .args = {"60"}, .stdout_fd = -1, .stderr_fd = -1});
  fail_with(!child, 2);
  const pid_t pid = child->pid();
  std::atomic<int> owner_saw = 0;
  std::thread owner([&] {
    while (true) {
      auto ended = child->try_wait();
      if (!ended) {
        owner_saw = ended.error();
        return;
      }
      if (*ended) {
        owner_saw = -1;  // the owner reaped it: the end did not
        return;
      }
      child->await_exit(std::chrono::milliseconds(40));
    }
  });

  write_file(dir / "job" / "part-0.mp4", "torn");
  ExitRemoval job(dir / "job");
  auto temporary = TemporaryFile::create_new(dir / ".zor-export-1.tmp", 0600);
  fail_with(!temporary, 3);
  write_file(dir / "kept");
  { ExitRemoval released(dir / "kept"); }

  clean_up_before_exit(kBound);

  owner.join();
  fail_with(owner_saw != ECHILD, 4);
  // Reaped: the number names no process of ours any more.
  fail_with(::kill(pid, 0) == 0, 5);
  fail_with(std::filesystem::exists(dir / "job"), 6);
  fail_with(std::filesystem::exists(dir / ".zor-export-1.tmp"), 7);
  fail_with(!std::filesystem::exists(dir / "kept"), 8);
  auto late = ChildProcess::spawn({.program = "/bin/true", .args = {}, .stdout_fd = -1, .stderr_fd = -1});
  fail_with(late || late.error() != ECANCELED, 9);
  std::_Exit(0);
}

TEST(ExitCleanupDeathTest, KillsChildrenAndRemovesListedPaths) {
  // Forked: the folder is the test's own, removed by it afterwards.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  EXPECT_EXIT(end_while_a_child_runs(dir.path()), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::exists(dir / "kept"));
}

// An owner blocked in wait() on a child that the end reaps comes back. The
// child never ends by itself, so only the end's kill can bring the owner
// back; a missing kill fails within the bound.
void end_while_the_owner_waits() {
  auto child = ChildProcess::spawn({.program = "/bin/sleep", .args = {"infinity"}, .stdout_fd = -1, .stderr_fd = -1});
  fail_with(!child, 2);
  std::mutex lock;
  std::condition_variable changed;
  bool returned = false;
  std::thread owner([&] {
    (void)child->wait();
    std::lock_guard held(lock);
    returned = true;
    changed.notify_all();
  });
  clean_up_before_exit(kBound);
  std::unique_lock held(lock);
  // The owner may stay blocked: the process ends without joining it.
  fail_with(!changed.wait_for(held, kBound, [&] { return returned; }), 3);
  held.unlock();
  owner.join();
  std::_Exit(0);
}

TEST(ExitCleanupDeathTest, AWaitingOwnerComesBack) {
  EXPECT_EXIT(end_while_the_owner_waits(), ::testing::ExitedWithCode(0), "");
}

// A listed folder that its owner is removing at the same moment (its job
// ended when the end killed its tool) is gone when the end returns: the two
// removals take entries from under each other, and the process ends right
// after, so the end may not give up at the first entry it finds taken. The
// owner takes the entries from the other end of the folder's listing, so
// that the two removals run into each other however they are scheduled,
// unless one is done before the other starts.
void end_while_the_owner_removes_too(const std::filesystem::path& job) {
  for (int i = 0; i < 2000; ++i) write_file(job / ("part-" + std::to_string(i)));
  ExitRemoval listed(job);
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(job, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  fail_with(entries.size() != 2000, 3);
  std::atomic<bool> go = false;
  std::thread owner([&] {
    while (!go) {
    }
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) ::unlink(entry->c_str());
    ::rmdir(job.c_str());
  });
  go = true;
  clean_up_before_exit(kBound);
  fail_with(std::filesystem::exists(std::filesystem::symlink_status(job)), 2);
  owner.join();
  std::_Exit(0);
}

TEST(ExitCleanupDeathTest, AFolderItsOwnerRemovesTooIsGone) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  // The two removals might not overlap in a round: several rounds.
  for (int round = 0; round < 5; ++round) {
    EXPECT_EXIT(end_while_the_owner_removes_too(dir / ("job-" + std::to_string(round))),
                ::testing::ExitedWithCode(0), "")
        << "round " << round;
  }
}

// A listed path that can never be removed ends its removal at the first
// failure: the end neither spins on it nor waits out its bound, and what is
// listed after it still goes. The end's bound is far beyond the wait for
// it here, so an end that kept trying fails.
void end_with_paths_that_cannot_go(const std::filesystem::path& dir) {
  // Each of its names resolves through a link to itself (ELOOP), as root too.
  std::filesystem::create_symlink("loop", dir / "loop");
  ExitRemoval looped(dir / "loop" / "job");
  // A folder whose parent may not be changed (EACCES); root removes it all
  // the same.
  write_file(dir / "locked" / "job" / "part-0");
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  ExitRemoval locked(dir / "locked" / "job");
  write_file(dir / "job" / "part-0");
  ExitRemoval job(dir / "job");

  std::mutex lock;
  std::condition_variable changed;
  bool returned = false;
  std::thread end([&] {
    clean_up_before_exit(std::chrono::hours(1));
    std::lock_guard held(lock);
    returned = true;
    changed.notify_all();
  });
  std::unique_lock held(lock);
  // The end may still be trying: the process ends without joining it.
  fail_with(!changed.wait_for(held, kBound, [&] { return returned; }), 2);
  held.unlock();
  end.join();
  fail_with(std::filesystem::exists(std::filesystem::symlink_status(dir / "job")), 3);
  std::_Exit(0);
}

TEST(ExitCleanupDeathTest, APathThatCannotGoEndsItsRemovalAtOnce) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  EXPECT_EXIT(end_with_paths_that_cannot_go(dir.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
