// What the process takes down when it ends while work still runs on other
// threads: the children it started and the working files of that work.
// The process ends at once (framework::end_process()), without waiting for
// those threads; without this, a running ffmpeg would outlive it and a
// half-written temporary file or job folder would stay behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace platform {

// A working file or folder of this program's own naming, listed for
// removal at the process's end while the object lives. The owner removes
// it itself on every ordinary road and lets the object go afterwards; the
// object removes nothing. Movable, not copyable; any thread.
class ExitRemoval {
 public:
  ExitRemoval() = default;
  explicit ExitRemoval(std::filesystem::path path);
  ExitRemoval(ExitRemoval&& other) noexcept;
  ExitRemoval& operator=(ExitRemoval&& other) noexcept;
  ExitRemoval(const ExitRemoval&) = delete;
  ExitRemoval& operator=(const ExitRemoval&) = delete;
  ~ExitRemoval() { release(); }

  // Takes the path off the list.
  void release();

 private:
  std::uint64_t id_ = 0;  // 0: nothing listed
};

// For the process's end, from any thread, once: kills and reaps the running
// children (end_running_children(), within `bound`), then removes every
// listed path, a folder with its content (links are removed, not followed).
// From then on, listing a path waits until the process is gone, so nothing
// new is created that would stay.
void clean_up_before_exit(std::chrono::milliseconds bound);

}  // namespace platform
