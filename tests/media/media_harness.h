// A headless application with the media state and the media commands, on a
// fresh data folder, for tests that go through the commands as the page does.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "base/json.h"
#include "framework/command.h"
#include "framework/testing/harness.h"
#include "media/grants.h"
#include "media/media_commands.h"
#include "media/media_job.h"
#include "media/media_state.h"
#include "platform/special_files.h"
#include "platform/temp_dir.h"

namespace media::testing {

// The table is built once and serves twice: `context()` permits its names, and the invoke handler
// dispatches by them. `zor_media_cancel` is not in it and is handled inline instead.
inline const std::map<std::string, framework::TaskBody>& media_commands() {
  static const std::map<std::string, framework::TaskBody> commands = {
      {"zor_local_path", &zor_local_path},       {"zor_local_open", &zor_local_open},
      {"zor_local_pick_many", &zor_local_pick_many}, {"zor_media_list", &zor_media_list},
      {"zor_media_pick", &zor_media_pick},         {"zor_local_material", &zor_local_material},
      {"zor_media_probe", &zor_media_probe},       {"zor_media_proxy", &zor_media_proxy},
      {"zor_media_export", &zor_media_export},     {"zor_media_cache_clear", &zor_media_cache_clear},
  };
  return commands;
}

class MediaCommandTest : public ::testing::Test {
 protected:
  // `ready()` runs before any test body, so every test starts with the media state in place.
  MediaCommandTest() : harness_(builder(), context()) { harness_.ready(); }

  static framework::AppContext context() {
    // Cancel is added by hand because the table lacks it; every name given here is permitted.
    std::vector<std::string> names = {"zor_media_cancel"};
    for (const auto& [name, body] : media_commands()) names.push_back(name);
    return framework::testing::permissive_context(names);
  }

  framework::AppBuilder builder() {
    framework::AppBuilder builder;
    builder.setup([this](framework::App& app) -> std::expected<void, std::string> {
      // The media state lives under `root()`, inside this test's temporary folder.
      app.manage(make_media_state(root()));
      return {};
    });
    builder.invoke_handler([](framework::App& app, framework::Invocation&& invocation) {
      // Cancel is answered on the spot, without spawning a task: it sets the shared flag and
      // replies null, so it also gets through while a job holds the slot.
      if (invocation.command == "zor_media_cancel") {
        app.state<MediaState>()->cancel->exchange(true);
        invocation.responder.respond(base::json::value(nullptr));
        return true;
      }
      auto it = media_commands().find(invocation.command);
      // A name not in the table is not claimed by this handler.
      if (it == media_commands().end()) return false;
      // Each table command runs as a spawned task, with `kInterruptedText` handed to the
      // framework.
      framework::spawn_command_task(app, std::move(invocation), kInterruptedText, it->second);
      return true;
    });
    return builder;
  }

  [[nodiscard]] std::filesystem::path root() const { return dir_ / "data" / "local-attachments-accounts"; }
  // Defaults to the account "acct" that the tests use.
  [[nodiscard]] std::filesystem::path media_dir(const std::string& account = "acct") const {
    return media_folder(partition_folder(root(), account));
  }
  [[nodiscard]] MediaState& state() { return *harness_.app().state<MediaState>(); }
  framework::testing::ScriptedDialogs& dialogs() { return harness_.backend().scripted_dialogs(); }

  framework::Reply call(const std::string& command, base::json::object args) {
    return harness_.call(command, base::json::value(std::move(args)));
  }
  // As call(), for a command that must not block: the test program ends
  // failed when no answer comes within platform::testing::kPromptly.
  framework::Reply call_promptly(const std::string& command, base::json::object args) {
    // Starts the command and waits at most `kPromptly` for its answer.
    auto answer = harness_.wait_for(harness_.start(command, base::json::value(std::move(args))),
                                    platform::testing::kPromptly);
    // A blocked command ends the whole test program instead of hanging it.
    if (!answer) platform::testing::end_blocked_test(command);
    return std::move(*answer);
  }
  // Grants `path` through zor_media_pick and returns its listing.
  base::json::object grant(const std::filesystem::path& path, const std::string& kind = "folder",
                           const std::string& account = "acct") {
    // The path is queued before the pick, so the scripted dialog answers with it.
    dialogs().push_paths({path.string()});
    auto reply = call("zor_media_pick", {{"account", account}, {"kind", kind}});
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    // A failed or non-object reply is recorded as a test failure, but an empty object is returned
    // so the caller can go on.
    return reply && reply->is_object() ? reply->as_object() : base::json::object();
  }
  base::json::object list(const std::string& library_id, const std::string& account = "acct") {
    auto reply = call("zor_media_list", {{"account", account}, {"libraryId", library_id}});
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    return reply && reply->is_object() ? reply->as_object() : base::json::object();
  }

  platform::testing::TempDir dir_;
  framework::testing::Harness harness_;
};

// A success reads as "<success>", so an expected error text fails with a readable message instead
// of calling `error()` on a success.
inline std::string failure_of(const framework::Reply& reply) { return reply ? std::string("<success>") : reply.error(); }

}  // namespace media::testing
