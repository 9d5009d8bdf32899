#include "framework/task_runtime.h"

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <thread>

namespace framework {
namespace {

// How long an idle worker waits for work before it retires.
constexpr auto kIdleRetirement = std::chrono::seconds(10);

}  // namespace

namespace {

std::atomic<TaskRuntime*> g_shared{nullptr};

// A forked child has none of the parent's workers but would inherit its
// counts of them: give it a fresh runtime. (The old one is leaked: its mutex
// may have been held by a thread that does not exist in the child.)
void reset_after_fork() { g_shared.store(new TaskRuntime()); }

}  // namespace

TaskRuntime& TaskRuntime::shared() {
  // Deliberately leaked: workers may still be running detached tasks while
  // static destructors run at exit.
  static std::once_flag once;
  std::call_once(once, [] {
    g_shared.store(new TaskRuntime());
    pthread_atfork(nullptr, nullptr, &reset_after_fork);
  });
  return *g_shared.load();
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
