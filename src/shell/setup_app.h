// The start-up hook: resolves the application data folder, publishes the
// credential folder, and creates and registers the shared state of every
// command family.
#pragma once

#include <expected>
#include <string>

#include "framework/app.h"

namespace shell {

[[nodiscard]] std::expected<void, std::string> setup_app(framework::App& app);

}  // namespace shell
