// The asynchronous task runtime: command tasks and blocking jobs run on one
// elastic pool, which starts a new worker whenever none is idle, so a job
// that runs for minutes never starves another command. Idle workers retire
// after a while.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/invocation.h"

namespace framework {

class TaskRuntime {
 public:
  // The process-wide runtime, created on first use.
  static TaskRuntime& shared();

  TaskRuntime() = default;
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `task` detached on a worker. Thread-safe.
  void spawn(std::function<void()> task);

  // Runs `job` on a worker and returns its future (a blocking job the
  // calling task waits for).
  template <typename F>
  auto run_blocking(F job) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto future = packaged->get_future();
    spawn([packaged] { (*packaged)(); });
    return future;
  }

  // Number of live workers (for tests and benchmarks).
  [[nodiscard]] std::size_t worker_count() const;

 private:
  void worker_loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_exited_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The job boundary. Runs `body`; an exception escaping it is an abnormal end
// of the job and becomes the family's generic failure `failure_text` (any
// PoisonLock guard it held is poisoned by the unwinding). Allocation failure
// is not a family failure: it ends the process.
template <typename F>
std::invoke_result_t<F> run_job(std::string_view failure_text, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::bad_alloc&) {
    std::terminate();
  } catch (...) {
    return std::unexpected(std::string(failure_text));
  }
}

}  // namespace framework
