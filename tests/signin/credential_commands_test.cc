// The three commands as the page calls them, through the process-wide
// credential folder and key set.
#include "signin/credential_commands.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "framework/testing/harness.h"
#include "signin/backend_project.h"
#include "signin/credential_directory.h"
#include "signin/pending_credential_keys.h"
#include "signin/credential_test_support.h"

namespace signin {
namespace {

using testing::names_in;
using testing::ScratchDir;

const std::string kUserKey = "zor-auth-session-v1:" + std::string(backend_project_ref()) + "-user";

// The commands use the application's keyring item; so that they keep their
// master key in a key file of their own on any desktop, the session bus
// address points nowhere and no keyring answers. The keyring has tests of
// its own on a bus of their own (keyring/).
const bool kNoSessionBus = ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zor-test-bus", 1) == 0;

std::unique_ptr<framework::testing::Harness> make_harness() {
  framework::AppBuilder builder;
  builder.invoke_handler([](framework::App& app, framework::Invocation&& inv) {
    static constexpr struct {
      std::string_view name;
      framework::TaskBody body;
    } kCommands[] = {
        {"zor_credential_get", &zor_credential_get},
        {"zor_credential_set", &zor_credential_set},
        {"zor_credential_remove", &zor_credential_remove},
    };
    for (const auto& command : kCommands) {
      if (inv.command == command.name) {
        framework::spawn_command_task(app, std::move(inv), "credential_storage_failed", command.body);
        return true;
      }
    }
    return false;
  });
  auto harness = std::make_unique<framework::testing::Harness>(
      std::move(builder),
      framework::testing::permissive_context({"zor_credential_get", "zor_credential_set", "zor_credential_remove"}));
  harness->ready();
  return harness;
}

// The process's credential folder, published once for all tests of this
// program (the cell can be set only once per process).
const std::filesystem::path& published_folder() {
  static ScratchDir scratch;
  static const std::filesystem::path folder = [] {
    auto path = scratch.path() / "com.quon.zor.beta" / "auth-dpapi-v1";
    std::filesystem::create_directories(path);
    (void)credential_directory().set(path);
    return *credential_directory().get();
  }();
  return folder;
}

framework::Reply reply_text(std::string text) { return std::unexpected(std::move(text)); }

TEST(CredentialCommands, SetGetRemoveThroughTheCommands) {
  published_folder();
  auto h = make_harness();
  EXPECT_EQ(h->call("zor_credential_get", {{"key", kUserKey}}), framework::Reply(nullptr));
  EXPECT_EQ(h->call("zor_credential_set", {{"key", kUserKey}, {"value", "s3cret ✓"}}), framework::Reply(nullptr));
  EXPECT_EQ(h->call("zor_credential_get", {{"key", kUserKey}}), framework::Reply("s3cret ✓"));
  EXPECT_EQ(h->call("zor_credential_remove", {{"key", kUserKey}}), framework::Reply(nullptr));
  EXPECT_EQ(h->call("zor_credential_get", {{"key", kUserKey}}), framework::Reply(nullptr));
  EXPECT_EQ(h->call("zor_credential_get", {{"key", "zor-auth-session-v1:x"}}), reply_text("credential_key_denied"));
  EXPECT_EQ(h->call("zor_credential_set", {{"key", kUserKey}, {"value", std::string(65537, 'v')}}),
            reply_text("credential_value_limit"));
}

// Arguments are decoded before any vault code runs, and refused with the
// framework's own text.
TEST(CredentialCommands, BadArgumentsGetTheFrameworksRefusal) {
  auto h = make_harness();
  struct Case {
    const char* command;
    boost::json::object args;
    std::string_view expected_start;
  };
  const Case cases[] = {
      {"zor_credential_get", {}, "invalid args `key` for command `zor_credential_get`: "},
      {"zor_credential_get", {{"key", 5}}, "invalid args `key` for command `zor_credential_get`: invalid type"},
      {"zor_credential_set", {{"key", kUserKey}}, "invalid args `value` for command `zor_credential_set`: "},
      {"zor_credential_set", {{"key", "denied"}, {"value", nullptr}},
       "invalid args `value` for command `zor_credential_set`: "},
      {"zor_credential_remove", {{"key", true}}, "invalid args `key` for command `zor_credential_remove`: "},
  };
  for (const Case& c : cases) {
    auto reply = h->call(c.command, c.args);
    ASSERT_FALSE(reply.has_value()) << c.command;
    EXPECT_TRUE(reply.error().starts_with(c.expected_start)) << reply.error();
  }
}

TEST(CredentialCommands, KeyClaimedElsewhereIsPending) {
  published_folder();
  auto h = make_harness();
  const std::string other = "zor-auth-session-v1:" + std::string(backend_project_ref());
  auto claim = pending_credential_keys().claim_credential_key(kUserKey);
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(h->call("zor_credential_get", {{"key", kUserKey}}), reply_text("credential_storage_pending"));
  EXPECT_EQ(h->call("zor_credential_set", {{"key", kUserKey}, {"value", "v"}}),
            reply_text("credential_storage_pending"));
  EXPECT_EQ(h->call("zor_credential_remove", {{"key", kUserKey}}), reply_text("credential_storage_pending"));
  EXPECT_EQ(h->call("zor_credential_set", {{"key", other}, {"value", "v"}}), framework::Reply(nullptr));
  EXPECT_EQ(h->call("zor_credential_remove", {{"key", other}}), framework::Reply(nullptr));
}

// Runs in a fresh process, where the credential folder is not published:
// every command fails, and nothing appears in the user's data folder.
TEST(CredentialCommandsDeathTest, UnpublishedFolderFailsAndCreatesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir home;
  EXPECT_EXIT(
      {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        if (credential_directory().get() != nullptr) std::_Exit(2);
        auto h = make_harness();
        const framework::Reply failed = reply_text("credential_storage_failed");
        const bool all_failed = h->call("zor_credential_get", {{"key", kUserKey}}) == failed &&
                                h->call("zor_credential_set", {{"key", kUserKey}, {"value", "v"}}) == failed &&
                                h->call("zor_credential_remove", {{"key", kUserKey}}) == failed;
        const bool nothing_created = names_in(home.path()).empty();
        // This process ends without running destructors: clean up here.
        std::filesystem::remove_all(home.path());
        std::_Exit(all_failed && nothing_created ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace signin
