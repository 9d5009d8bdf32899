#include "framework/task_runtime.h"

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <thread>

namespace framework {
namespace {

// How long an idle worker waits for work before it retires.
constexpr auto kIdleRetirement = std::chrono::seconds(10);

std::atomic<TaskRuntime*> g_shared{nullptr};

// A forked child has none of the parent's workers but would inherit its
// counts of them: it forgets the parent's runtime and makes its own on first
// use. (The old one is leaked: its mutex may have been held by a thread that
// does not exist in the child.) The handler runs in the child of a
// multithreaded program, where only async-signal-safe calls may be made:
// it must not allocate, since another thread may have held the allocator's
// lock at the fork.
void forget_after_fork() { g_shared.store(nullptr); }

// Registered while the program starts, before it has threads.
[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, &forget_after_fork);

}  // namespace

TaskRuntime& TaskRuntime::shared() {
  // Deliberately leaked: workers may still be running detached tasks while
  // static destructors run at exit.
  TaskRuntime* current = g_shared.load();
  if (current != nullptr) return *current;
  auto* made = new TaskRuntime();
  if (g_shared.compare_exchange_strong(current, made)) return *made;
  delete made;  // another thread made it first; `current` is the one it made
  return *current;
}

TaskRuntime::~TaskRuntime() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_exited_.wait(lock, [this] { return workers_ == 0; });
}

void TaskRuntime::spawn(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  ++workers_;
  lock.unlock();
  std::thread([this] { worker_loop(); }).detach();
}

std::size_t TaskRuntime::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

void TaskRuntime::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      const bool woke = wake_.wait_for(lock, kIdleRetirement, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke || (stopping_ && queue_.empty())) break;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --workers_;
  if (workers_ == 0) all_exited_.notify_all();
}

}  // namespace framework
