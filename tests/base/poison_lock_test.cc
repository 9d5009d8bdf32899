#include "base/poison_lock.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

// Takes the lock in its destructor, as cleanup code running during
// unwinding might.
struct LockingCleanup {
  PoisonLock<int>& lock;
  ~LockingCleanup() {
    auto locked = lock.lock();
    if (locked) ++**locked;
  }
};

// Ends a holder abnormally: its guard is destroyed by unwinding.
void fail_while_holding(PoisonLock<int>& lock) {
  try {
    auto guard = lock.lock().take();
    *guard = 99;
    throw std::runtime_error("job failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisonLock, GuardGivesTheValue) {
  PoisonLock<int> lock(5);
  {
    auto locked = lock.lock();
    ASSERT_TRUE(locked);
    EXPECT_FALSE(locked.poisoned());
    auto guard = locked.take();
    EXPECT_EQ(*guard, 5);
    *guard = 6;
  }
  auto guard = lock.lock().take();
  EXPECT_EQ(*guard, 6);
  EXPECT_FALSE(lock.is_poisoned());
}

// Unwinding through a guard poisons the lock for good; every later lock()
// reports it and leaves the mutex free, so lock() twice does not deadlock.
TEST(PoisonLock, UnwindingThroughAGuardPoisonsForGood) {
  PoisonLock<int> lock(1);
  fail_while_holding(lock);
  EXPECT_TRUE(lock.is_poisoned());
  for (int i = 0; i < 3; ++i) {
    auto locked = lock.lock();
    EXPECT_FALSE(locked);
    EXPECT_TRUE(locked.poisoned());
  }
  // Another thread is refused too instead of blocking.
  bool other_poisoned = false;
  std::thread([&] { other_poisoned = lock.lock().poisoned(); }).join();
  EXPECT_TRUE(other_poisoned);
}

// A guard taken while an exception is already in flight (in a destructor run
// by unwinding) and released normally leaves the lock healthy; one taken in
// a catch handler as well.
TEST(PoisonLock, GuardTakenDuringUnwindingReleasesNormally) {
  PoisonLock<int> lock(0);
  try {
    LockingCleanup cleanup{lock};
    throw std::runtime_error("unrelated failure");
  } catch (const std::runtime_error&) {
    auto guard = lock.lock().take();
    ++*guard;
  }
  EXPECT_FALSE(lock.is_poisoned());
  auto guard = lock.lock().take();
  EXPECT_EQ(*guard, 2);
}

// Counting exceptions in flight, not just asking whether one is: a holder
// that starts during unwinding and then fails itself still poisons.
TEST(PoisonLock, NestedFailureDuringUnwindingPoisons) {
  struct FailingCleanup {
    PoisonLock<int>& lock;
    ~FailingCleanup() { fail_while_holding(lock); }
  };
  PoisonLock<int> lock(0);
  try {
    FailingCleanup cleanup{lock};
    throw std::runtime_error("outer failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.is_poisoned());
}

TEST(PoisonLock, HolderCanPoisonExplicitly) {
  PoisonLock<int> lock(0);
  {
    auto locked = lock.lock();
    ASSERT_TRUE(locked);
    locked->poison();
  }
  EXPECT_TRUE(lock.is_poisoned());
  EXPECT_TRUE(lock.lock().poisoned());
}

// Mutual exclusion across threads, and a failure in one thread poisons the
// lock for all of them, including one already waiting for it.
TEST(PoisonLock, WorksAcrossThreads) {
  PoisonLock<long> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10'000; ++i) {
        auto guard = counter.lock().take();
        const long seen = *guard;
        *guard = seen + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(*counter.lock().take(), 80'000);

  PoisonLock<int> lock(0);
  std::atomic<bool> waiter_started = false;
  std::atomic<bool> waiter_saw_poison = false;
  std::thread waiter;
  try {
    auto guard = lock.lock().take();
    waiter = std::thread([&] {
      waiter_started = true;
      waiter_saw_poison = lock.lock().poisoned();
    });
    while (!waiter_started) std::this_thread::yield();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  waiter.join();
  EXPECT_TRUE(waiter_saw_poison);
  EXPECT_TRUE(lock.is_poisoned());
}

}  // namespace
}  // namespace base
