/*
 * Starts and stops a private gnome-keyring-daemon for tests, and also offers helpers to run a
 * program and capture its output and to snapshot a folder tree. start stops any earlier daemon and
 * spawns a new one with XDG_DATA_HOME set to the instance's data folder. When asked to unlock, it
 * feeds the login password through a pipe, then blocks until the Secret Service name is owned on
 * the session bus. stop ends and reaps the process, then waits until the name has no owner, and
 * freeze and thaw pause and resume it with signals. The only state these methods share is pid_,
 * where a value of zero or below means no daemon.
 */
#include "signin/keyring/keyring_daemon.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string_view>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

// Read by environment_with, which copies the process's own environment for children.
extern char** environ;

namespace signin::testing {
namespace {

constexpr char kSecretServiceName[] = "org.freedesktop.secrets";
constexpr char kLoginPassword[] = "login password";
// How long a daemon may take to appear on, or leave, the bus of a loaded
// machine before the test gives up on it.
constexpr guint kBusWaitLimitMs = 60'000;

// The process's environment with `changes` applied.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool changed = false;
    // A variable named in `changes` is dropped here so that the change replaces it rather than
    // adding a second copy: with XDG_DATA_HOME=/a in environ and the change {XDG_DATA_HOME, /b},
    // only XDG_DATA_HOME=/b is passed on.
    for (const auto& change : changes) changed = changed || change.first == name;
    if (!changed) result.emplace_back(text);
  }
  for (const auto& [name, value] : changes) result.push_back(name + "=" + value);
  return result;
}

// The pointers point into the strings of `texts`, so `texts` must outlive them and stay unresized;
// the trailing null ends the list as posix_spawnp requires.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `argv` (looked up on PATH) with `environment`; `stdin_fd` and
// `stdout_fd` become its standard input and output (-1: /dev/null); its
// standard error is ours. Returns the process id, or -1.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> environment, int stdin_fd, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> args = pointers_to(argv);
  std::vector<char*> env = pointers_to(environment);
  pid_t pid = -1;
  // The file actions run only in the child; dup2 onto standard input or output drops the
  // close-on-exec flag that the pipe ends carry, so only those copies survive the exec.
  const int started = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  // An interrupted wait is retried; any other failure yields -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A process killed by a signal reports 128 plus the signal number, as shells do: SIGTERM gives
  // 143.
  return 128 + WTERMSIG(status);
}

// Waits until the Secret Service's name is owned on the session bus
// (`owned`), or has no owner; false when that did not happen in time.
bool wait_for_secret_service(bool owned) {
  struct Watch {
    bool known = false;
    bool owned = false;
    bool timed_out = false;
  } watch;
  // Because this private context is the thread default, the watch and timeout fire only inside
  // this loop and not on any loop the caller runs.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  const guint watcher = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kSecretServiceName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<Watch*>(data)->known = true;
        static_cast<Watch*>(data)->owned = true;
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<Watch*>(data)->known = true;
        static_cast<Watch*>(data)->owned = false;
      },
      &watch, nullptr);
  GSource* limit = g_timeout_source_new(kBusWaitLimitMs);
  g_source_set_callback(
      limit,
      [](gpointer data) {
        static_cast<Watch*>(data)->timed_out = true;
        return G_SOURCE_REMOVE;
      },
      &watch, nullptr);
  g_source_attach(limit, context);
  while (!(watch.known && watch.owned == owned) && !watch.timed_out) g_main_context_iteration(context, TRUE);
  const bool reached = watch.known && watch.owned == owned;
  g_source_destroy(limit);
  g_source_unref(limit);
  g_bus_unwatch_name(watcher);
  // Dispatches anything still pending before the context is popped and freed.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return reached;
}

}  // namespace

bool KeyringDaemon::start(bool unlocked) {
  // Stopping first lets a locked start follow an unlocked one over the same data folder.
  stop();
  std::filesystem::create_directories(data_home_);
  std::vector<std::string> argv = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
  int password_pipe[2] = {-1, -1};
  if (unlocked) {
    // --unlock reads the login password from standard input, to its end.
    argv.emplace_back("--unlock");
    if (::pipe2(password_pipe, O_CLOEXEC) != 0) return false;
  }
  pid_ = spawn(argv, environment_with({{"XDG_DATA_HOME", data_home_.string()}}), password_pipe[0], -1);
  if (unlocked) {
    ::close(password_pipe[0]);
    if (pid_ > 0) {
      const std::string_view password(kLoginPassword);
      if (::write(password_pipe[1], password.data(), password.size()) != static_cast<ssize_t>(password.size())) {
        ::close(password_pipe[1]);
        return false;
      }
    }
    ::close(password_pipe[1]);
  }
  // Success needs both a spawned process and the bus name appearing.
  return pid_ > 0 && wait_for_secret_service(/*owned=*/true);
}

void KeyringDaemon::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::kill(pid_, SIGCONT);  // a frozen daemon must run to end
  (void)wait_for(pid_);
  pid_ = -1;
  (void)wait_for_secret_service(/*owned=*/false);
}

void KeyringDaemon::freeze() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void KeyringDaemon::thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// The program's standard input is /dev/null and its standard output is collected until end of
// input. exit_code is set only if the program was spawned.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
  ProgramRun run;
  int output_pipe[2];
  if (::pipe2(output_pipe, O_CLOEXEC) != 0) return run;
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = spawn(argv, environment_with(environment), -1, output_pipe[1]);
  ::close(output_pipe[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(output_pipe[0], buffer, sizeof buffer);
    if (count > 0) {
      run.output.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(output_pipe[0]);
  if (pid > 0) run.exit_code = wait_for(pid);
  return run;
}

// lstat records links as links rather than following them. Inode and nanosecond mtime make a
// replaced or rewritten file compare unequal even when its bytes match.
TreeSnapshot snapshot_tree(const std::filesystem::path& folder) {
  TreeSnapshot snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat st {};
    // An entry that vanishes between listing and lstat is left out.
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    EntryState state{.mode = st.st_mode,
                     .inode = st.st_ino,
                     .modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     .content = {}};
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(entry.path(), std::ios::binary);
      state.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    snapshot.emplace(entry.path().lexically_relative(folder).string(), std::move(state));
  }
  return snapshot;
}

}  // namespace signin::testing
