#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/launch_environment.h"
#include "platform/path_search.h"
#include "platform/temp_dir.h"

namespace platform {
namespace {

using testing::TempDir;

// The exit code comes back as the program gave it; a signal is 128 + signal.
TEST(ChildProcess, ReportsExitCodes) {
  struct Case {
    std::string script;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + 15}};
  for (const auto& c : cases) {
    auto child = ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", c.script}, .stdout_fd = -1, .stderr_fd = -1});
    ASSERT_TRUE(child) << c.script;
    auto code = child->wait();
    ASSERT_TRUE(code) << c.script;
    EXPECT_EQ(*code, c.code) << c.script;
  }
}

// Standard output goes to the given descriptor; standard input is empty.
TEST(ChildProcess, WritesOutputToTheGivenFileAndReadsNothing) {
  TempDir dir;
  auto fd = open_for_writing(dir / "out");
  ASSERT_TRUE(fd);
  auto child = ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", "cat; echo \"$1\"", "sh", "one arg; $x"},
                                    .stdout_fd = *fd, .stderr_fd = -1});
  ::close(*fd);
  ASSERT_TRUE(child);
  ASSERT_EQ(child->wait().value(), 0);
  EXPECT_EQ(testing::read_text(dir / "out"), "one arg; $x\n");
}

TEST(ChildProcess, MissingProgramFailsToStart) {
  auto child = ChildProcess::spawn({.program = "/nonexistent/program", .args = {}, .stdout_fd = -1, .stderr_fd = -1});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), ENOENT);
}

// await_exit returns as soon as the child ends, and kill ends a running one.
TEST(ChildProcess, AwaitExitAndKill) {
  auto quick = ChildProcess::spawn({.program = "/bin/true", .args = {}, .stdout_fd = -1, .stderr_fd = -1});
  ASSERT_TRUE(quick);
  const auto before = std::chrono::steady_clock::now();
  quick->await_exit(std::chrono::milliseconds(60000));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  auto ended = quick->try_wait();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->has_value());

  auto slow = ChildProcess::spawn({.program = "/bin/sleep", .args = {"10"}, .stdout_fd = -1, .stderr_fd = -1});
  ASSERT_TRUE(slow);
  slow->await_exit(std::chrono::milliseconds(20));
  auto running = slow->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  slow->kill();
  EXPECT_EQ(slow->wait().value(), 128 + SIGKILL);
}

// Descriptors the parent opened without close-on-exec (libraries do) are
// closed in the child; only the three standard streams reach it.
TEST(ChildProcess, InheritsOnlyTheStandardStreams) {
  TempDir dir;
  const int low = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(low, 3);
  const int high = ::dup2(low, 200);
  ASSERT_EQ(high, 200);
  auto out = open_for_writing(dir / "fds");
  ASSERT_TRUE(out);
  // The shell reports which of the parent's numbers it holds, and that it
  // holds its standard streams; `true` keeps it from becoming a later
  // program.
  const std::string probe = "for fd in 0 1 2 " + std::to_string(low) + " " + std::to_string(*out) +
                            " 200; do test -e /proc/$$/fd/$fd && printf '%s ' $fd; done; true";
  auto child = ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", probe}, .stdout_fd = *out, .stderr_fd = -1});
  ::close(*out);
  ::close(low);
  ::close(high);
  ASSERT_TRUE(child);
  ASSERT_EQ(child->wait().value(), 0);
  EXPECT_EQ(testing::read_text(dir / "fds"), "0 1 2 ");
}

// A program started with its standard streams closed gets new descriptors
// at their numbers, where a child's streams go. The child still writes to
// the stream it is given, whether that was opened before those closed
// (above them) or after (at one of their numbers), and a program that
// cannot start is still reported as such. Forked: the test program's own
// streams stay.
void start_with_the_standard_streams_closed(const std::filesystem::path& log, bool open_first) {
  int fd = open_first ? open_for_writing(log).value_or(-1) : -1;
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) ::close(stream);
  if (!open_first) fd = open_for_writing(log).value_or(-1);
  if (fd < 0) std::_Exit(2);
  auto child = ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", "echo x >&2"}, .stdout_fd = -1, .stderr_fd = fd});
  ::close(fd);
  if (!child || child->wait() != 0) std::_Exit(3);
  if (testing::read_text(log) != "x\n") std::_Exit(4);
  auto missing = ChildProcess::spawn({.program = "/nonexistent/program", .args = {}, .stdout_fd = -1, .stderr_fd = -1});
  std::_Exit(!missing && missing.error() == ENOENT ? 0 : 5);
}

TEST(ChildProcessDeathTest, GetsItsStreamsWhenTheProgramsOwnAreClosed) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  for (const bool open_first : {true, false}) {
    EXPECT_EXIT(start_with_the_standard_streams_closed(dir / (open_first ? "before" : "after"), open_first),
                ::testing::ExitedWithCode(0), "")
        << (open_first ? "opened before the streams closed" : "opened after the streams closed");
  }
}

// A parent that ignores a signal (a toolkit ignores SIGPIPE) and blocks
// others starts its children with neither: the kernel reports what the
// started program itself holds.
TEST(ChildProcess, StartsWithAnEmptyMaskAndDefaultActions) {
  TempDir dir;
  struct sigaction ignore {}, previous_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous_action), 0);
  sigset_t blocked, previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
  auto out = open_for_writing(dir / "status");
  ASSERT_TRUE(out);
  auto child = ChildProcess::spawn({.program = "/bin/grep",
                                    .args = {"-E", "^Sig(Blk|Ign):", "/proc/self/status"},
                                    .stdout_fd = *out,
                                    .stderr_fd = -1});
  ::close(*out);
  ::sigaction(SIGPIPE, &previous_action, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ASSERT_TRUE(child);
  ASSERT_EQ(child->wait().value(), 0);
  EXPECT_EQ(testing::read_text(dir / "status"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// Waits, at most `bound`, until the process behind `pidfd` has ended.
bool ends_within(int pidfd, std::chrono::milliseconds bound) {
  pollfd entry{pidfd, POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(bound.count())) == 1;
}

constexpr std::chrono::milliseconds kEventBound{30000};

// The child's exit code when it ends within `bound`; nullopt otherwise (the
// child is killed with its object then).
std::optional<int> exit_code_within(ChildProcess& child, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    auto ended = child.try_wait();
    if (!ended) return std::nullopt;
    if (*ended) return **ended;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    child.await_exit(left);
  }
}

// With the program's standard streams closed, the report pipe itself lands
// at 0 and 1, and its write end is moved above them for the child. That
// copy must not outlive the exec: a started program that held it would keep
// spawn() waiting for the pipe's end until the program ended, and a tool
// could then never be timed out or cancelled while it runs. The child here
// ends only once this side writes to `gate` after spawn() has returned; the
// `timeout` ends it in any case, so a spawn that waits for the child's end
// returns (with the child gone) instead of hanging. Exit codes: 0 when the
// child was still running when spawn() returned and then ended when let go.
void start_a_waiting_child_with_the_standard_streams_closed(const std::filesystem::path& gate) {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) ::close(stream);
  // The report pipe must get the freed numbers.
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (::fcntl(stream, F_GETFD) != -1) std::_Exit(2);
  }
  auto child = ChildProcess::spawn({.program = "/usr/bin/timeout",
                                    .args = {"20", "/bin/sh", "-c", "read line < \"$0\"", gate.string()},
                                    .stdout_fd = -1,
                                    .stderr_fd = -1});
  if (!child) std::_Exit(3);
  // `timeout` leads a process group of its own; the shell in it would wait
  // on the gate forever once `timeout` died with this process.
  const auto give_up = [&](int code) {
    (void)::kill(-child->pid(), SIGKILL);
    std::_Exit(code);
  };
  const auto running = child->try_wait();
  if (!running) std::_Exit(4);
  if (running->has_value()) std::_Exit(5);  // spawn() returned only once the child had ended
  // Read and write: the open never waits for the other side, and the line
  // stays in the pipe until the child reads it.
  const int writer = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
  if (writer < 0 || ::write(writer, "go\n", 3) != 3) give_up(6);
  const auto code = exit_code_within(*child, kEventBound);
  ::close(writer);
  if (code != 0) give_up(7);
  std::_Exit(0);
}

TEST(ChildProcessDeathTest, SpawnReturnsWhileTheChildRunsWhenTheProgramsStreamsAreClosed) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "gate").c_str(), 0600), 0);
  EXPECT_EXIT(start_a_waiting_child_with_the_standard_streams_closed(dir / "gate"), ::testing::ExitedWithCode(0), "");
}

// A parent-death signal follows the thread that started the child; job
// threads end while their tools run, and the tool must run on. The child
// is asked to end with SIGTERM once the starting thread is wholly gone: it
// reports SIGTERM, not the SIGKILL its thread's end would have sent first.
TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
  std::optional<ChildProcess> child;
  pid_t starter = 0;
  std::thread([&] {
    starter = static_cast<pid_t>(::syscall(SYS_gettid));
    auto started = ChildProcess::spawn({.program = "/bin/sleep", .args = {"infinity"}, .stdout_fd = -1, .stderr_fd = -1});
    if (started) child.emplace(std::move(*started));
  }).join();
  ASSERT_TRUE(child);
  // The thread's entry goes after its exit has sent every parent-death
  // signal it owes.
  const auto task = "/proc/self/task/" + std::to_string(starter);
  const auto deadline = std::chrono::steady_clock::now() + kEventBound;
  while (std::filesystem::exists(task)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the starting thread never went";
    std::this_thread::yield();
  }
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  // A child that blocks SIGTERM would never end: the wait is bounded.
  EXPECT_EQ(exit_code_within(*child, kEventBound), 128 + SIGTERM);
}

// A helper process that started a child is killed outright: no clean-up of
// its own runs, yet the child dies with it.
TEST(ChildProcess, DiesWithAKilledParent) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    auto child = ChildProcess::spawn({.program = "/bin/sleep", .args = {"infinity"}, .stdout_fd = -1, .stderr_fd = -1});
    const pid_t pid = child ? child->pid() : -1;
    (void)!::write(report[1], &pid, sizeof pid);
    while (true) ::pause();
  }
  ::close(report[1]);
  pid_t grandchild = -1;
  const auto got = ::read(report[0], &grandchild, sizeof grandchild);
  ::close(report[0]);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof grandchild));
  ASSERT_GT(grandchild, 0);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0));
  ASSERT_GE(pidfd, 0);
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  ASSERT_EQ(::waitpid(helper, nullptr, 0), helper);
  const bool ended = ends_within(pidfd, kEventBound);
  if (!ended) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  ::close(pidfd);
  EXPECT_TRUE(ended) << "the child outlived its killed parent";
}

// Only absolute folders are searched, and only regular files count.
TEST(FindProgram, SkipsRelativeEntriesAndFolders) {
  TempDir dir;
  testing::write_script(dir / "a" / "tool", "exit 0");
  std::filesystem::create_directories(dir / "b" / "tool");
  testing::write_script(dir / "c" / "tool", "exit 0");
  std::filesystem::create_directory_symlink(dir / "c", dir / "link");
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();

  EXPECT_EQ(find_program("tool", b + ":" + c + ":" + a), dir / "c" / "tool");
  EXPECT_EQ(find_program("tool", "::relative:" + a), dir / "a" / "tool");
  EXPECT_EQ(find_program("tool", (dir / "link").string()), dir / "link" / "tool");
  EXPECT_EQ(find_program("tool", b), std::nullopt);
  EXPECT_EQ(find_program("tool", ""), std::nullopt);
  EXPECT_EQ(find_program("tool.exe", a), std::nullopt);
}

// A file the user may not execute does not end the search: a later folder's
// working program is found.
TEST(FindProgram, SkipsFilesThatCannotBeExecuted) {
  TempDir dir;
  testing::write_file(dir / "early" / "ffprobe", "#!/bin/sh\nexit 0\n");
  ::chmod((dir / "early" / "ffprobe").c_str(), 0644);
  testing::write_script(dir / "late" / "ffprobe", "exit 0");
  EXPECT_EQ(find_program("ffprobe", (dir / "early").string() + ":" + (dir / "late").string()),
            dir / "late" / "ffprobe");
  EXPECT_EQ(find_program("ffprobe", (dir / "early").string()), std::nullopt);
}

// What the program itself sets (for the web processes) or removes after its
// start never reaches a child: children get the launch environment.
TEST(ChildProcess, GetsTheEnvironmentOfTheLaunch) {
  TempDir dir;
  const char* home = std::getenv("HOME");
  const std::string launch_home = home != nullptr ? home : "<unset>";
  const char* const set_later[] = {"GST_PLUGIN_PATH", "WEBKIT_GST_ALLOWED_URI_PROTOCOLS", "ZOR_ASSET_MEDIA_SOCKET"};
  for (const char* name : set_later) {
    ASSERT_EQ(std::getenv(name), nullptr) << name << " is set by the test's own environment";
    ::setenv(name, "set-after-start", 1);
  }
  ::unsetenv("HOME");
  struct Restore {
    const char* const* names;
    const std::string& home;
    ~Restore() {
      for (int i = 0; i < 3; ++i) ::unsetenv(names[i]);
      if (home != "<unset>") ::setenv("HOME", home.c_str(), 1);
    }
  } restore{set_later, launch_home};
  auto out = open_for_writing(dir / "env");
  ASSERT_TRUE(out);
  auto child = ChildProcess::spawn(
      {.program = "/bin/sh",
       .args = {"-c",
                "printf '%s|%s|%s|%s' \"${GST_PLUGIN_PATH-unset}\" \"${WEBKIT_GST_ALLOWED_URI_PROTOCOLS-unset}\" "
                "\"${ZOR_ASSET_MEDIA_SOCKET-unset}\" \"${HOME-<unset>}\""},
       .stdout_fd = *out,
       .stderr_fd = -1});
  ::close(*out);
  ASSERT_TRUE(child);
  ASSERT_EQ(child->wait().value(), 0);
  EXPECT_EQ(testing::read_text(dir / "env"), "unset|unset|unset|" + launch_home);
}

// The desktop's start-up tokens name this program's own launch; no child
// inherits them.
TEST(LaunchEnvironment, LeavesOutTheStartUpTokens) {
  std::string entries[] = {"PATH=/usr/bin", "DESKTOP_STARTUP_ID=abc", "XDG_ACTIVATION_TOKEN=t", "LANG=C.UTF-8",
                           "DESKTOP_STARTUP_IDS=kept", "X=DESKTOP_STARTUP_ID="};
  std::vector<char*> environment;
  for (auto& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  EXPECT_EQ(inheritable_entries(environment.data()),
            (std::vector<std::string>{"PATH=/usr/bin", "LANG=C.UTF-8", "DESKTOP_STARTUP_IDS=kept", "X=DESKTOP_STARTUP_ID="}));
}

}  // namespace
}  // namespace platform
