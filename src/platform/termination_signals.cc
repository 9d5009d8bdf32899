#include "platform/termination_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/exit_cleanup.h"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe to the ending thread; set once before the
// handlers are installed.
int signal_pipe = -1;

void on_signal(int signal) {
  const int saved = errno;
  const auto number = static_cast<unsigned char>(signal);
  // Non-blocking: a full pipe already carries a request to end.
  [[maybe_unused]] const auto written = ::write(signal_pipe, &number, 1);
  errno = saved;
}

[[noreturn]] void end_by_signal(int read_end, std::chrono::milliseconds bound) {
  ::pthread_setname_np(::pthread_self(), "signal-end");
  unsigned char number = 0;
  while (::read(read_end, &number, 1) != 1) {
    if (errno != EINTR) std::_Exit(128 + SIGTERM);  // the pipe broke: end anyway, as asked
  }
  const int signal = number;
  clean_up_before_exit(bound);
  std::fflush(stdout);
  std::fflush(stderr);
  // The conventional end: the signal's own default action.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(signal, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace

void end_on_termination_signals(std::chrono::milliseconds bound) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0 || ::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
    std::perror("no pipe for the termination signals");
    return;
  }
  signal_pipe = ends[1];
  std::thread([read_end = ends[0], bound] { end_by_signal(read_end, bound); }).detach();
  struct sigaction action {};
  action.sa_handler = &on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) {
    // A signal ignored from the start was meant to be (nohup ignores
    // SIGHUP): it stays ignored.
    struct sigaction inherited {};
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace platform
