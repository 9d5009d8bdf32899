// The four export commands, run as tasks by the dispatcher. Each answers a
// JSON value or an export code; an abnormal end answers kExportFailure.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "framework/command.h"
#include "media/local_open.h"

namespace exports {

// The family's generic failure.
inline constexpr std::string_view kExportFailure = "export_failed";

// Opens a saved file for the user; the error is a local-open code.
using LocalOpener = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// "name", "total": reserves the slot, asks the user for a destination and
// opens the session. {"status":"ready","id":…} or {"status":"cancelled"}.
[[nodiscard]] framework::Reply zor_export_begin(framework::App& app, const framework::Invocation& invocation);

// "id", "offset", "bytes" (Base64), "sha256": appends one chunk; answers the
// bytes written so far.
[[nodiscard]] framework::Reply zor_export_append(framework::App& app, const framework::Invocation& invocation);

// "id", "openAfter": verifies the file, puts it in place and, when asked,
// opens it with `open_saved_file` after the lock is released. The open's
// outcome is reported in the answer's flags and never fails the command.
[[nodiscard]] framework::Reply zor_export_finish(framework::App& app, const framework::Invocation& invocation,
                                                 const LocalOpener& open_saved_file);

// The command as the dispatcher runs it, opening with the local open. Inline,
// so only a program that runs the real command links the local open.
[[nodiscard]] inline framework::Reply zor_export_finish(framework::App& app,
                                                        const framework::Invocation& invocation) {
  return zor_export_finish(app, invocation,
                           [](const std::filesystem::path& path) { return media::open_local_path(path); });
}

// "id": drops the reservation or discards the session of that id; null.
[[nodiscard]] framework::Reply zor_export_abort(framework::App& app, const framework::Invocation& invocation);

}  // namespace exports
