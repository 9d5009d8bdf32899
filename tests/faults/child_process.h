// A program run as a child process with a time limit: the walk's steps, and
// the decoder that judges a delivered video.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace faults {

struct Child {
  bool exited = false;  // else killed by a signal
  int code = 0;         // exit code or signal
  bool timed_out = false;
};

// This process's environment without the fault library and its plan: a
// child that must not be faulted itself starts from it.
std::vector<std::string> unfaulted_environment();

// Runs `args` (the program first, found on PATH unless a path) with exactly `environment`, its
// output and errors into `log`; killed once `limit` has passed.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            const std::filesystem::path& log, std::chrono::seconds limit);

}  // namespace faults
