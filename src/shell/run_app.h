// The program's start-up and exit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/backend.h"

namespace shell {

// Assembles the application (single instance around on_second_instance,
// deep links, "navigation-guard", "dialog", the start-up hook, the
// page-load hook and the command dispatcher, in that order), builds the
// built-in configuration on a start-up thread with an 8 MiB stack, builds
// the application on `backend` with the command line `argv`, and runs the
// event loop with run_event_handler. Never returns: the process ends with the
// exit code of the request that ended the loop. A start-up failure ends it
// with exit code 101 and its text on standard error; a second launch ends it
// with 0 while the application is built. Main thread.
[[noreturn]] void run_app(std::unique_ptr<framework::Backend> backend, std::vector<std::string> argv);

}  // namespace shell
