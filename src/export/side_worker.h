// A thread that runs one job beside its caller.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace exports {

// The caller offers a job, does its own share of the work, then joins. A job
// the thread has not picked up by then runs on the caller's thread instead,
// so a machine with no core to spare makes the pair no slower than running
// both parts one after the other. Used by one caller thread at a time.
class SideWorker {
 public:
  // Starts the thread; throws std::system_error when it cannot be started.
  SideWorker();
  // Stops the thread and waits for it to end. No job may be pending.
  ~SideWorker();
  SideWorker(const SideWorker&) = delete;
  SideWorker& operator=(const SideWorker&) = delete;

  // Hands `job` over. Each offer is followed by one join() before the next.
  void offer(std::function<void()> job);
  // Returns once the offered job has run, here or on the thread.
  void join();

 private:
  enum class Slot { kEmpty, kOffered, kRunning, kDone };

  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  Slot slot_ = Slot::kEmpty;       // guarded by mutex_
  bool stopping_ = false;          // guarded by mutex_
  std::function<void()> job_;      // guarded by mutex_ while offered
  std::thread thread_;             // last, so it starts after the fields above
};

}  // namespace exports
