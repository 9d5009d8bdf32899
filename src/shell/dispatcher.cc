/*
 * Routes each command the page invokes to its handler by name. In-place commands run at once, and
 * their reply goes straight to the invocation's responder. Task commands are handed, with the
 * invocation, to framework::spawn_command_task together with their family's failure text. Both
 * tables are compile-time arrays scanned in order, in-place first; a name in neither makes
 * dispatch_command return false.
 */
#include "shell/dispatcher.h"

#include <string_view>

#include "export/export_commands.h"
#include "framework/command.h"
#include "media/media_commands.h"
#include "media/media_state.h"
#include "shell/close_protocol.h"
#include "signin/auth_links.h"
#include "signin/credential_commands.h"
#include "store/store_commands.h"

namespace shell {
namespace {

// Family failures: what a task answers when its job ends abnormally.
constexpr std::string_view kStoreFailure = store::kStoreFailure;
// The media family's failure text is fixed here, while store and export take theirs from their own
// modules.
constexpr std::string_view kMediaFailure = "媒體工作中斷";
constexpr std::string_view kExportFailure = exports::kExportFailure;
constexpr std::string_view kCredentialFailure = "credential_storage_failed";

// failure is the text given to spawn_command_task for this command; body is the task that runs it.
struct TaskCommand {
  std::string_view name;
  std::string_view failure;
  framework::AnyTaskBody body;
};

// The task commands. Names are compared where they lie; nothing is built
// at run time.
constexpr TaskCommand kTaskCommands[] = {
    {"zor_native_snapshot", kStoreFailure, &store::zor_native_snapshot},
    {"zor_native_commit", kStoreFailure, &store::zor_native_commit},
    {"zor_native_write_asset", kStoreFailure, &store::zor_native_write_asset},
    {"zor_native_read_asset", kStoreFailure, &store::zor_native_read_asset},
    {"zor_native_history", kStoreFailure, &store::zor_native_history},
    {"zor_local_path", kMediaFailure, &media::zor_local_path},
    {"zor_local_open", kMediaFailure, &media::zor_local_open},
    {"zor_local_pick_many", kMediaFailure, &media::zor_local_pick_many},
    {"zor_media_list", kMediaFailure, &media::zor_media_list},
    {"zor_media_pick", kMediaFailure, &media::zor_media_pick},
    {"zor_local_material", kMediaFailure, &media::zor_local_material},
    {"zor_media_probe", kMediaFailure, &media::zor_media_probe},
    {"zor_media_proxy", kMediaFailure, &media::zor_media_proxy},
    {"zor_media_export", kMediaFailure, &media::zor_media_export},
    {"zor_media_cache_clear", kMediaFailure, &media::zor_media_cache_clear},
    {"zor_export_begin", kExportFailure, &exports::zor_export_begin},
    {"zor_export_append", kExportFailure, &exports::zor_export_append},
    {"zor_export_finish", kExportFailure, static_cast<framework::TaskBody>(&exports::zor_export_finish)},
    {"zor_export_abort", kExportFailure, &exports::zor_export_abort},
    {"zor_credential_get", kCredentialFailure, &signin::zor_credential_get},
    {"zor_credential_set", kCredentialFailure, &signin::zor_credential_set},
    {"zor_credential_remove", kCredentialFailure, &signin::zor_credential_remove},
};

using InPlaceBody = framework::Reply (*)(framework::App&, const framework::Invocation&);

// zor_media_cancel: sets the cancel flag, whether or not a job runs.
framework::Reply zor_media_cancel(framework::App& app, const framework::Invocation& invocation) {
  auto state = framework::require_state<media::MediaState>(app, invocation);
  if (!state) return framework::fail(state.error());
  (*state)->cancel->exchange(true);
  // The flag's previous value is discarded, so a repeated cancel gets the same answer.
  return base::json::value(nullptr);
}

struct InPlaceCommand {
  std::string_view name;
  InPlaceBody body;
};

// These answer within dispatch_command itself, before any task table is looked at.
constexpr InPlaceCommand kInPlaceCommands[] = {
    {"zor_media_cancel", &zor_media_cancel},
    {"zor_auth_link_pending", &signin::zor_auth_link_pending},
    {"zor_auth_link_ack", &signin::zor_auth_link_ack},
    {"zor_close_register", &zor_close_register},
    {"zor_close_ready", &zor_close_ready},
    {"zor_close_cancel", &zor_close_cancel},
};

}  // namespace

bool dispatch_command(framework::App& app, framework::Invocation&& invocation) {
  const std::string_view name = invocation.command;
  // Searched first, so a name listed in both tables would run in place.
  for (const auto& command : kInPlaceCommands) {
    if (command.name == name) {
      invocation.responder.respond(command.body(app, invocation));
      return true;
    }
  }
  for (const auto& command : kTaskCommands) {
    if (command.name == name) {
      // The invocation is moved into the task here, and nothing reads it afterwards.
      framework::spawn_command_task(app, std::move(invocation), command.failure, command.body);
      return true;
    }
  }
  // Any other name, including zor_export_file and the zor_ai_ commands that the permission
  // manifest lists, is left unhandled.
  return false;
}

}  // namespace shell
