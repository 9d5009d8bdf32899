/*
 * Runs a program as a child process with a time limit. The environment helper drops LD_PRELOAD and
 * every ZOR_FAULT_ variable; spawn sends the child's output to the log, execs it with exactly the
 * given environment, and polls every 2 ms, killing and reaping it past the limit.
 */
#include "faults/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace faults {

std::vector<std::string> unfaulted_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    if (name != "LD_PRELOAD" && !name.starts_with("ZOR_FAULT_")) out.emplace_back(text);
  }
  return out;
}

Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            const std::filesystem::path& log, std::chrono::seconds limit) {
  std::vector<char*> argv, envp;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  Child child;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      child.timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  child.exited = WIFEXITED(status);
  // code is the exit status for a normal exit, else the signal that ended the child, SIGKILL after
  // a time-out.
  child.code = child.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return child;
}

}  // namespace faults
