// What a second launch of the program does in the running instance.
#pragma once

#include <string>
#include <vector>

#include "framework/app.h"

namespace shell {

// Hands a sign-in link given as the launch's only argument to the link
// intake, then brings window "main" forward. The working directory is unused.
void on_second_instance(framework::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace shell
