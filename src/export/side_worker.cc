/*
 * Runs one offered job on a thread of its own, with a mutex-guarded slot handing it between offer,
 * run and join: run moves an offered job out, marks it running and then done, while join either
 * takes back a job still only offered or waits for done, leaving the slot empty for the next
 * offer.
 */
#include "export/side_worker.h"

#include <utility>

namespace exports {

SideWorker::SideWorker() : thread_([this] { run(); }) {}

SideWorker::~SideWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SideWorker::offer(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    slot_ = Slot::kOffered;
  }
  changed_.notify_all();
}

void SideWorker::join() {
  std::unique_lock lock(mutex_);
  if (slot_ == Slot::kEmpty) return;
  if (slot_ == Slot::kOffered) {
    // Not picked up yet: taking it back beats waiting for the thread to get
    // a core.
    std::function<void()> job = std::move(job_);
    slot_ = Slot::kEmpty;
    lock.unlock();
    job();
    return;
  }
  changed_.wait(lock, [this] { return slot_ == Slot::kDone; });
  slot_ = Slot::kEmpty;
}

void SideWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || slot_ == Slot::kOffered; });
    // A job still offered when stopping is set is run before the loop ends.
    if (slot_ != Slot::kOffered) return;  // stopping, nothing pending
    std::function<void()> job = std::move(job_);
    slot_ = Slot::kRunning;
    lock.unlock();
    job();
    lock.lock();
    slot_ = Slot::kDone;
    changed_.notify_all();
  }
}

}  // namespace exports
