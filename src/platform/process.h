// Child processes: started by fork and exec on one long-lived thread,
// watched without blocking, killed and reaped.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

struct SpawnRequest {
  // Absolute path of the program file; no search is made.
  std::filesystem::path program;
  // The arguments after the program's own name, each passed as one argument.
  std::vector<std::string> args;
  // Descriptors that become the child's standard output and error; -1 sends
  // the stream to /dev/null. Standard input is always /dev/null. The
  // descriptors stay owned by the caller.
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// One started child. Movable, not copyable. Not thread-safe: one thread
// owns it. A child that is still running when its owner is destroyed is
// killed and reaped then, so no process outlives its owner unnoticed.
class ChildProcess {
 public:
  // Starts the child with the environment the program was started with
  // (launch_environment.h: not what the process set since), the process's
  // working folder, an empty signal mask and every signal at its default
  // action, and no descriptor but its three standard streams. The child
  // dies with SIGKILL when this process ends, whatever ends it (a
  // parent-death signal). The error is the errno of the failed start (a
  // missing or non-executable program included).
  [[nodiscard]] static std::expected<ChildProcess, int> spawn(const SpawnRequest& request);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Asks without waiting whether the child has ended: nullopt while it
  // runs, else its exit code (128 + the signal number when a signal ended
  // it). On an error the child is forgotten: it is neither killed nor
  // waited for later.
  [[nodiscard]] std::expected<std::optional<int>, int> try_wait();

  // Blocks until the child ends or `timeout` has passed, whichever comes
  // first; reaps nothing (try_wait() tells the outcome).
  void await_exit(std::chrono::milliseconds timeout);

  // Sends SIGKILL; failures (a child that has just ended) are ignored.
  void kill();

  // Waits for the end without a bound.
  [[nodiscard]] std::expected<int, int> wait();

  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

  pid_t pid_ = -1;   // -1 once reaped or forgotten
  int pidfd_ = -1;   // -1 when the kernel offers no process descriptors
};

// For the process's end, from any thread: kills every child that spawn()
// started and nobody has reaped yet, and reaps them, waiting at most `bound`
// in all. The owners of those children may still run on other threads:
// their later calls find the child gone (ECHILD), and spawn() fails with
// ECANCELED from then on, so no child outlives the process unnoticed.
void end_running_children(std::chrono::milliseconds bound);

}  // namespace platform
