// A headless application with the real configuration, access table and
// dispatcher. States are registered by the test's own set-up rather than by
// the start-up hook, because the credential folder cell can be set only once
// per process (the start-up hook itself is tested in child processes).
#pragma once

#include <functional>
#include <memory>

#include "framework/deep_link.h"
#include "framework/testing/harness.h"
#include "media/media_state.h"
#include "shell/app_config.h"
#include "shell/close_protocol.h"
#include "shell/dispatcher.h"
#include "shell/navigation_guard.h"
#include "signin/auth_links.h"

namespace shell::testing {

using SetupFn = std::function<void(framework::App&)>;

inline framework::AppBuilder shell_builder(SetupFn extra_setup = {}) {
  framework::AppBuilder builder;
  framework::Plugin guard;
  guard.name = std::string(kNavigationGuardPlugin);
  guard.on_navigation = &guard_navigation;
  builder.plugin(framework::deep_link_plugin())
      .plugin(std::move(guard))
      .setup([extra_setup](framework::App& app) -> std::expected<void, std::string> {
        app.manage(media::make_media_state("/nonexistent/local-attachments-accounts"));
        app.manage(std::make_shared<signin::AuthLinkState>());
        app.manage(std::make_shared<CloseState>());
        if (extra_setup) extra_setup(app);
        return {};
      })
      .invoke_handler(&dispatch_command);
  return builder;
}

inline std::unique_ptr<framework::testing::Harness> make_shell(SetupFn extra_setup = {},
                                                               std::vector<std::string> argv = {"zor-desktop"}) {
  auto h = std::make_unique<framework::testing::Harness>(shell_builder(std::move(extra_setup)), build_app_context(),
                                                         std::move(argv));
  h->ready(&run_event_handler);
  return h;
}

}  // namespace shell::testing
