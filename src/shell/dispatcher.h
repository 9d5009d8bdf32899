// The application's one handler for command calls that passed the access
// check: 22 commands start as tasks, 6 are answered in place.
#pragma once

#include "framework/app.h"
#include "framework/invocation.h"

namespace shell {

// Main thread. Returns false for a name that is none of the application's
// commands (the framework then answers "Command <name> not found").
bool dispatch_command(framework::App& app, framework::Invocation&& invocation);

}  // namespace shell
