#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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

  pid_t pid = -1;
  if (int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                           launch_environment());
      rc != 0) {
    return std::unexpected(rc);
  }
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

std::expected<std::optional<int>, int> ChildProcess::reap(int flags) {
  if (pid_ <= 0) return std::unexpected(ECHILD);
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, flags);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    const int error = errno;
    pid_ = -1;
    return std::unexpected(error);
  }
  std::optional<int> code;
  if (rc != 0) {
    pid_ = -1;
    code = exit_code_of(status);
  }
  return code;
}

std::expected<std::optional<int>, int> ChildProcess::try_wait() { return reap(WNOHANG); }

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
  if (pid_ > 0) (void)::kill(pid_, SIGKILL);
}

std::expected<int, int> ChildProcess::wait() {
  auto result = reap(0);
  if (!result) return std::unexpected(result.error());
  return **result;
}

}  // namespace platform
