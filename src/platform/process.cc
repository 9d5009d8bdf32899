#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/launch_environment.h"

namespace platform {
namespace {

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// RAII for the spawn attribute objects, which must be destroyed on every road.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_ready = false;
  bool attributes_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }
};

// The children started here and not yet reaped. A child's process id is
// only sent a signal or reaped under this lock and while it is listed, so a
// number the kernel has handed to another process is never signalled; this
// is what lets the process's end kill and reap children whose owners still
// run on other threads. The lock is held only for short calls that do not
// wait (a spawn returns once the child has started its program).
struct LiveChildren {
  std::timed_mutex lock;
  std::set<pid_t> pids;
  bool ended = false;  // set by end_running_children(): no child starts after
};

LiveChildren& live_children() {
  // Never destroyed: threads may still start and reap children while the
  // process ends.
  static auto* children = new LiveChildren;
  return *children;
}

int redirect(posix_spawn_file_actions_t* actions, int fd, int target) {
  if (fd < 0) return posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0);
  return posix_spawn_file_actions_adddup2(actions, fd, target);
}

}  // namespace

std::expected<ChildProcess, int> ChildProcess::spawn(const SpawnRequest& request) {
  SpawnSetup setup;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return std::unexpected(rc);
  setup.actions_ready = true;
  if (int rc = posix_spawnattr_init(&setup.attributes); rc != 0) return std::unexpected(rc);
  setup.attributes_ready = true;

  if (int rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0); rc != 0) {
    return std::unexpected(rc);
  }
  if (int rc = redirect(&setup.actions, request.stdout_fd, STDOUT_FILENO); rc != 0) return std::unexpected(rc);
  if (int rc = redirect(&setup.actions, request.stderr_fd, STDERR_FILENO); rc != 0) return std::unexpected(rc);
  // Libraries open descriptors without close-on-exec (random sources, /proc
  // files); none of them is the child's business. The standard streams are
  // in place by now, so closing everything above them keeps only those.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1); rc != 0) {
    return std::unexpected(rc);
  }

  // The parent may block or ignore signals (a GUI toolkit often ignores
  // SIGPIPE); the child starts clean.
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &empty);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = request.program.string();
  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  LiveChildren& children = live_children();
  std::lock_guard held(children.lock);
  if (children.ended) return std::unexpected(ECANCELED);
  pid_t pid = -1;
  if (int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                           launch_environment());
      rc != 0) {
    return std::unexpected(rc);
  }
  children.pids.insert(pid);
  // A process descriptor lets await_exit() wake the moment the child ends;
  // without one it falls back to short sleeps.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return ChildProcess(pid, pidfd < 0 ? -1 : pidfd);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill();
    (void)wait();
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

std::expected<std::optional<int>, int> ChildProcess::try_wait() {
  if (pid_ <= 0) return std::unexpected(ECHILD);
  LiveChildren& children = live_children();
  std::lock_guard held(children.lock);
  // Reaped by the process's end already.
  if (!children.pids.contains(pid_)) {
    pid_ = -1;
    return std::unexpected(ECHILD);
  }
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    const int error = errno;
    children.pids.erase(std::exchange(pid_, -1));
    return std::unexpected(error);
  }
  std::optional<int> code;
  if (rc != 0) {
    children.pids.erase(std::exchange(pid_, -1));
    code = exit_code_of(status);
  }
  return code;
}

void ChildProcess::await_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || timeout.count() <= 0) return;
  if (pidfd_ >= 0) {
    pollfd entry{pidfd_, POLLIN, 0};
    // An interrupted poll only shortens the wait; callers loop anyway.
    (void)::poll(&entry, 1, static_cast<int>(timeout.count()));
    return;
  }
  std::this_thread::sleep_for(timeout);
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  LiveChildren& children = live_children();
  std::lock_guard held(children.lock);
  if (children.pids.contains(pid_)) (void)::kill(pid_, SIGKILL);
}

std::expected<int, int> ChildProcess::wait() {
  while (true) {
    if (pid_ > 0) {
      // Waits for the end without reaping, outside the lock; the reaping
      // itself is try_wait()'s, under it.
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
    }
    auto ended = try_wait();
    if (!ended) return std::unexpected(ended.error());
    if (*ended) return **ended;
  }
}

void end_running_children(std::chrono::milliseconds bound) {
  LiveChildren& children = live_children();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // A lock held past the bound (a spawn that hangs) is not waited for.
  std::unique_lock held(children.lock, deadline);
  if (!held) return;
  children.ended = true;
  for (const pid_t pid : children.pids) (void)::kill(pid, SIGKILL);
  while (!children.pids.empty()) {
    for (auto it = children.pids.begin(); it != children.pids.end();) {
      int status = 0;
      const pid_t rc = ::waitpid(*it, &status, WNOHANG);
      it = rc != 0 && !(rc < 0 && errno == EINTR) ? children.pids.erase(it) : std::next(it);
    }
    if (children.pids.empty() || std::chrono::steady_clock::now() >= deadline) break;
    // A killed child is gone within moments; no descriptor tells when.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace platform
