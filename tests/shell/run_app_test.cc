// Start-up failures of the program end the process with exit code 101 and
// the failure on standard error; the assembly is checked where the backend
// first sees the application.
#include "shell/run_app.h"

#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/testing/headless_backend.h"

namespace shell {
namespace {

// Fails its initialisation, reporting what it was handed.
class RefusingBackend : public framework::testing::HeadlessBackend {
 public:
  std::expected<void, std::string> initialize(framework::App& app) override {
    std::string seen = "plugins:";
    for (const auto& plugin : app.plugins()) {
      seen += " " + plugin.name;
      if (plugin.on_second_instance) seen += "(second-launch)";
      if (plugin.on_navigation) seen += "(navigation)";
      if (!plugin.page_script.empty()) seen += "(script)";
    }
    seen += "; page scripts: " + std::to_string(app.context().page_scripts.size());
    seen += "; main window: " + app.context().config.windows.at(0).title;
    return std::unexpected(seen);
  }
};

TEST(RunAppDeathTest, BuildFailureExits101WithTheAssembly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_app(std::make_unique<RefusingBackend>(), {"zor-desktop"}), ::testing::ExitedWithCode(101),
              "ZOR- desktop startup failed: plugins: single-instance\\(second-launch\\) deep-link "
              "navigation-guard\\(navigation\\) dialog\\(script\\); page scripts: 3; main window: ZOR- · 0.6.40");
}

}  // namespace
}  // namespace shell
