#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/file_io.h"
#include "platform/launch_environment.h"

namespace platform {
namespace {

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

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

// What the forked child needs, all prepared before the fork: between fork
// and exec the child may only make async-signal-safe calls.
struct StartOrder {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // The answer: the child's id, or the errno of the failed start.
  pid_t pid = -1;
  int error = 0;
  bool done = false;
};

// Puts `fd` (or /dev/null, opened with `null_flags`, when fd < 0) at
// `target`, inheritable. Child side of the fork only.
bool place_stream(int fd, int target, int null_flags) {
  if (fd < 0) {
    const int null_fd = ::open("/dev/null", null_flags);
    if (null_fd < 0) return false;
    if (null_fd == target) return true;
    const bool placed = ::dup2(null_fd, target) == target;
    ::close(null_fd);
    return placed;
  }
  // dup2 onto itself keeps the close-on-exec flag; the stream must survive
  // the exec.
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// Closes every descriptor from `low` up, `keep` excepted. Child side only.
void close_from(int low, int keep) {
  const auto close_range = [](unsigned first, unsigned last) {
    return first > last || ::syscall(SYS_close_range, first, last, 0) == 0;
  };
  if (close_range(low, keep - 1) && close_range(keep + 1, ~0U)) return;
  // Kernels before 5.9: each possible number.
  rlimit limit{};
  const long top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                       ? static_cast<long>(limit.rlim_cur) : 65536;
  for (long fd = low; fd < top; ++fd) {
    if (fd != keep) ::close(static_cast<int>(fd));
  }
}

[[noreturn]] void become_program(const StartOrder& order, pid_t parent, int report_fd) {
  int error = 0;
  if (!place_stream(-1, STDIN_FILENO, O_RDONLY) || !place_stream(order.stdout_fd, STDOUT_FILENO, O_WRONLY) ||
      !place_stream(order.stderr_fd, STDERR_FILENO, O_WRONLY)) {
    error = errno;
  }
  if (error == 0) {
    // Libraries open descriptors without close-on-exec (random sources,
    // /proc files); none of them is the child's business. The report pipe
    // closes itself at the exec.
    close_from(STDERR_FILENO + 1, report_fd);
    // The parent may ignore signals (a GUI toolkit often ignores SIGPIPE);
    // the child starts clean. The spawning thread blocks every signal, so
    // no handler of the parent runs here before this.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
      if (signal != SIGKILL && signal != SIGSTOP) (void)::sigaction(signal, &default_action, nullptr);
    }
    // The child dies with the program, however the program ends. The spawner
    // thread lives as long as the process, so the signal follows the
    // process's death, not a thread's.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error = errno;
    // The program may have died before the line above took effect.
    if (error == 0 && ::getppid() != parent) ::_exit(127);
    sigset_t empty;
    sigemptyset(&empty);
    if (error == 0) (void)::sigprocmask(SIG_SETMASK, &empty, nullptr);
    if (error == 0) {
      ::execve(order.program, order.argv, order.envp);
      error = errno;
    }
  }
  [[maybe_unused]] const auto written = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// `fd` itself, or, when it lies among the standard streams, a copy above
// them held in `copy` (close-on-exec); the errno when none can be made. A
// program started with its own standard streams closed gets new
// descriptors at 0 to 2, the very numbers the child's streams are placed
// at: a descriptor there would be overwritten by one of them before the
// child used it.
std::expected<int, int> clear_of_standard_streams(int fd, UniqueFd& copy) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  copy = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!copy.valid()) return std::unexpected(errno);
  return copy.get();
}

// Forks and execs the order's program on the calling thread. The child's
// failure to start comes back through a close-on-exec pipe: end of file
// means the exec succeeded.
void carry_out(StartOrder& order) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    order.error = errno;
    return;
  }
  const UniqueFd read_end(report[0]);
  pid_t pid = -1;
  int fork_error = 0;
  {
    // What the child keeps through the placing of its streams: the report
    // pipe's end it writes and the streams the caller gives it.
    const UniqueFd write_end(report[1]);
    UniqueFd copies[3];
    const auto report_fd = clear_of_standard_streams(write_end.get(), copies[0]);
    const auto stdout_fd = clear_of_standard_streams(order.stdout_fd, copies[1]);
    const auto stderr_fd = clear_of_standard_streams(order.stderr_fd, copies[2]);
    for (const auto* fd : {&report_fd, &stdout_fd, &stderr_fd}) {
      if (!*fd) {
        order.error = fd->error();
        return;
      }
    }
    StartOrder placed = order;
    placed.stdout_fd = *stdout_fd;
    placed.stderr_fd = *stderr_fd;
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) become_program(placed, parent, *report_fd);
    fork_error = errno;
  }
  // Every write end of the report pipe is closed here, so the read below
  // ends at the child's exec.
  if (pid < 0) {
    order.error = fork_error;
    return;
  }
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(read_end.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    // It never ran the program: reaped here, never listed.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    order.error = child_error != 0 ? child_error : ECHILD;
    return;
  }
  order.pid = pid;
}

// The one thread that starts children. A child's parent-death signal fires
// when the thread that forked it ends, not the process; job threads come
// and go, so the fork happens here, on a thread that never ends. It blocks
// every signal, so that no handler runs in a child before the child has
// reset them.
class Spawner {
 public:
  // The spawner of this process: a process forked from this one has no
  // spawner thread, so it gets a new one.
  static Spawner& instance() {
    static std::mutex made_lock;
    static Spawner* made = nullptr;
    static pid_t made_in = 0;
    std::lock_guard held(made_lock);
    if (made == nullptr || made_in != ::getpid()) {
      made = new Spawner;  // never destroyed: the thread runs to the process's end
      made_in = ::getpid();
    }
    return *made;
  }

  // Runs `order` on the spawner thread and waits for its answer.
  void run(StartOrder& order) {
    std::unique_lock held(lock_);
    queue_.push_back(&order);
    wake_.notify_all();
    wake_.wait(held, [&] { return order.done; });
  }

 private:
  Spawner() {
    sigset_t all, previous;
    sigfillset(&all);
    // Created with every signal blocked; the creator's own mask comes back.
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread([this] { serve(); }).detach();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  [[noreturn]] void serve() {
    ::pthread_setname_np(::pthread_self(), "spawner");
    std::unique_lock held(lock_);
    while (true) {
      wake_.wait(held, [&] { return !queue_.empty(); });
      StartOrder* order = queue_.front();
      queue_.pop_front();
      held.unlock();
      carry_out(*order);
      held.lock();
      order->done = true;
      wake_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<StartOrder*> queue_;
};

}  // namespace

std::expected<ChildProcess, int> ChildProcess::spawn(const SpawnRequest& request) {
  const std::string program = request.program.string();
  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  StartOrder order{.program = program.c_str(),
                   .argv = argv.data(),
                   .envp = launch_environment(),
                   .stdout_fd = request.stdout_fd,
                   .stderr_fd = request.stderr_fd};

  LiveChildren& children = live_children();
  std::lock_guard held(children.lock);
  if (children.ended) return std::unexpected(ECANCELED);
  Spawner::instance().run(order);
  if (order.pid < 0) return std::unexpected(order.error);
  const pid_t pid = order.pid;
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
