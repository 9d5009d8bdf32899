#include "platform/exit_cleanup.h"

#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/process.h"

namespace platform {
namespace {

// The listed paths. The lock is held only to list, unlist and, at the end,
// remove: never while an owner does its own work.
struct Listed {
  std::timed_mutex lock;
  std::map<std::uint64_t, std::filesystem::path> paths;
  std::uint64_t next_id = 1;
};

Listed& listed() {
  // Never destroyed: owners on other threads may still unlist while the
  // process ends.
  static auto* paths = new Listed;
  return *paths;
}

// Removes `path` with all it holds. Its owner may be removing the same
// tree at this very moment (its work ended when its child was killed), and
// a removal that meets an entry the other has just taken (ENOENT), or a
// folder that gained an entry after it was emptied (ENOTEMPTY), stops with
// an error; the process must not end before the tree is gone, so the
// removal is tried again, a moment later, until nothing is left there or
// `deadline` has passed. Any other error (no permission, a read-only disk,
// a path that cannot be resolved) stays whatever the tries, so it ends
// them at once.
void remove_while_its_owner_may_too(const std::filesystem::path& path,
                                    std::chrono::steady_clock::time_point deadline) {
  while (true) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!ec) return;
    const bool raced = ec == std::errc::no_such_file_or_directory || ec == std::errc::directory_not_empty;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (!raced || status.type() == std::filesystem::file_type::not_found ||
        std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    // The owner is done within moments; no event tells when.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

ExitRemoval::ExitRemoval(std::filesystem::path path) {
  Listed& all = listed();
  std::lock_guard held(all.lock);
  id_ = all.next_id++;
  all.paths.emplace(id_, std::move(path));
}

ExitRemoval::ExitRemoval(ExitRemoval&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

ExitRemoval& ExitRemoval::operator=(ExitRemoval&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void ExitRemoval::release() {
  if (id_ == 0) return;
  Listed& all = listed();
  std::lock_guard held(all.lock);
  all.paths.erase(std::exchange(id_, 0));
}

void clean_up_before_exit(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The children first: none may write into a path after its removal.
  end_running_children(bound);
  Listed& all = listed();
  if (!all.lock.try_lock_until(deadline)) return;
  for (const auto& [id, path] : all.paths) remove_while_its_owner_may_too(path, deadline);
  // The lock stays taken until the process is gone: a thread that would
  // list a new working file waits before making it.
}

}  // namespace platform
