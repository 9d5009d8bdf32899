#include "export/side_worker.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace exports {
namespace {

// Every offered job runs exactly once, and has ended when join() returns,
// whether the thread ran it or the caller took it back.
TEST(SideWorker, EachJobRunsOnceBeforeJoinReturns) {
  SideWorker worker;
  int runs = 0;
  for (int round = 0; round < 500; ++round) {
    const int expected = runs + 1;
    worker.offer([&runs] { ++runs; });
    worker.join();
    ASSERT_EQ(runs, expected) << "round " << round;
  }
}

// A job the thread is running is waited for, not run a second time.
TEST(SideWorker, JoinWaitsForARunningJob) {
  SideWorker worker;
  std::atomic<bool> started = false;
  std::atomic<int> runs = 0;
  worker.offer([&] {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++runs;
  });
  // Bounded wait for the thread to pick the job up; if it never does, the
  // caller runs it and the count is the same.
  for (int i = 0; i < 2000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  worker.join();
  EXPECT_EQ(runs, 1);
}

// Joining with nothing offered returns at once, and a worker with nothing
// to do stops when destroyed.
TEST(SideWorker, IdleJoinAndStop) {
  SideWorker worker;
  worker.join();
  SUCCEED();
}

}  // namespace
}  // namespace exports
