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

// Set when the thread it belongs to ends (thread-local objects are
// destroyed as their thread exits).
struct ThreadEnd {
  std::atomic<bool>* ended = nullptr;
  ~ThreadEnd() {
    if (ended != nullptr) *ended = true;
  }
};
thread_local ThreadEnd thread_end;

// Joining with nothing offered returns at once and runs nothing, also after
// a job has been joined; a worker with nothing to do stops when destroyed,
// its thread ended before the destructor returns.
TEST(SideWorker, IdleJoinAndStop) {
  std::atomic<int> runs = 0;
  std::atomic<bool> started = false;
  std::atomic<bool> thread_ended = false;
  std::thread::id ran_on;
  {
    SideWorker worker;
    worker.join();
    EXPECT_EQ(runs, 0);

    // A job the thread picks up: the caller waits for it to start, so that
    // join() cannot take it back.
    worker.offer([&] {
      thread_end.ended = &thread_ended;
      ran_on = std::this_thread::get_id();
      ++runs;
      started = true;
      started.notify_all();
    });
    started.wait(false);
    worker.join();
    EXPECT_EQ(runs, 1);
    EXPECT_NE(ran_on, std::this_thread::get_id());

    worker.join();
    worker.join();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(thread_ended);
  }
  EXPECT_TRUE(thread_ended);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace exports
