// The credential commands through the real dispatcher, with the credential
// folder published by the real start-up hook. Runs in a fresh process,
// since the folder can be published only once per process.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "shell/setup_app.h"
#include "shell_harness.h"
#include "signin/backend_project.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Each check gets its own exit code, so a failure says which one it was.
int run_credential_commands(const fs::path& data_home) {
  const std::string key = "zor-auth-session-v1:" + std::string(signin::backend_project_ref());
  const framework::Reply null = base::json::value(nullptr);
  {
    // Before the start-up hook has published the folder.
    auto h = testing::make_shell();
    if (h->call("zor_credential_get", {{"key", key}}) != framework::Reply(std::unexpected("credential_storage_failed"))) {
      return 10;
    }
    if (!fs::is_empty(data_home)) return 11;
  }
  framework::AppBuilder builder;
  builder.plugin(framework::deep_link_plugin()).setup(&setup_app).invoke_handler(&dispatch_command);
  framework::testing::Harness h(std::move(builder), build_app_context());
  h.ready(&run_event_handler);
  if (h.call("zor_credential_set", {{"key", key}, {"value", "session"}}) != null) return 20;
  if (h.call("zor_credential_get", {{"key", key}}) != framework::Reply("session")) return 21;
  if (h.call("zor_credential_remove", {{"key", key}}) != null) return 22;
  if (h.call("zor_credential_get", {{"key", key}}) != null) return 23;
  if (h.call("zor_credential_get", {{"key", "zor-auth-session-v1:"}}) !=
      framework::Reply(std::unexpected("credential_key_denied"))) {
    return 24;
  }
  if (h.call("zor_credential_set", {{"key", key}}) ==
      framework::Reply(std::unexpected("credential_storage_failed"))) {
    return 25;  // a missing argument is the framework's refusal, not a storage failure
  }
  // The master key sits beside the application data folder, not in it.
  if (!fs::is_regular_file(data_home / "com.quon.zor.beta.keys" / "master.key")) return 30;
  if (fs::exists(data_home / "com.quon.zor.beta" / "auth-dpapi-v1" / "master.key")) return 31;
  return 0;
}

TEST(CredentialDispatchDeathTest, CommandsRunThroughTheDispatcher) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        char pattern[] = "/tmp/zor-credential-XXXXXX";
        const fs::path root = ::mkdtemp(pattern);
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
        const int code = run_credential_commands(root);
        fs::remove_all(root);
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace shell
