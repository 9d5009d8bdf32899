#include "framework/task_runtime.h"

#include <chrono>
#include <thread>

namespace framework {
namespace {

// How long an idle worker waits for work before it retires.
constexpr auto kIdleRetirement = std::chrono::seconds(10);

}  // namespace

TaskRuntime& TaskRuntime::shared() {
  // Deliberately leaked: workers may still be running detached tasks while
  // static destructors run at exit.
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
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
