// SIGTERM, SIGINT and SIGHUP end the process through the exit's clean-up and
// then by that signal. Each case ends a process of its own (a death test).
#include "platform/termination_signals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/exit_cleanup.h"
#include "platform/process.h"
#include "platform/temp_dir.h"

namespace platform {
namespace {

using testing::TempDir;
using testing::write_file;

// A running tool writes into a listed working folder when the signal comes;
// the process never gets to end by itself. `ignored`, when not 0, is
// ignored from the start and sent first.
[[noreturn]] void signalled_while_working(int signal, const std::filesystem::path& job, int ignored = 0) {
  if (ignored != 0) ::signal(ignored, SIG_IGN);
  end_on_termination_signals(std::chrono::milliseconds(5000));
  write_file(job / "part-0.mp4", "torn");
  ExitRemoval listed(job);
  auto child = ChildProcess::spawn({.program = "/bin/sleep", .args = {"infinity"}, .stdout_fd = -1, .stderr_fd = -1});
  if (!child) std::_Exit(2);
  // To this thread: handled before raise() returns, so in this order.
  if (ignored != 0) ::raise(ignored);
  ::raise(signal);
  while (true) ::pause();
}

TEST(TerminationSignalsDeathTest, CleanUpThenEndByTheSignal) {
  // Forked: the folder is the test's own.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir dir;
    EXPECT_EXIT(signalled_while_working(signal, dir / "job"), ::testing::KilledBySignal(signal), "")
        << strsignal(signal);
    EXPECT_FALSE(std::filesystem::exists(dir / "job")) << strsignal(signal);
  }
}

// Started under nohup: SIGHUP does nothing; SIGTERM still ends the process
// as above.
TEST(TerminationSignalsDeathTest, ASignalIgnoredFromTheStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  EXPECT_EXIT(signalled_while_working(SIGTERM, dir / "job", SIGHUP), ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "job"));
}

}  // namespace
}  // namespace platform
