// The pickers: the user grants folders and files by choosing them in a
// native dialog; the job then registers and lists them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/dialogs.h"
#include "framework/invocation.h"
#include "media/media_state.h"

namespace media {

// At most this many paths per zor_local_pick_many call.
inline constexpr std::size_t kMaxPickedPaths = 20;

// Shows a native dialog from a job thread and waits for the choice. An
// error (the dialog could not be shown, or showing it ended abnormally) is
// nullopt at the outer level; a dismissal is an empty inner optional.
[[nodiscard]] std::optional<std::optional<std::vector<framework::DialogItem>>> show_native_dialog(
    framework::App& app, const framework::DialogRequest& request);

// The local paths of the picked items in order; nullopt when any item is
// not a local path.
[[nodiscard]] std::optional<std::vector<std::filesystem::path>> picked_paths_to_local(
    const std::vector<framework::DialogItem>& items);

// More than kMaxPickedPaths, or a relink (`has_replace_id`) with other than
// exactly one path, breaks the count rule.
[[nodiscard]] bool pick_count_allowed(std::size_t count, bool has_replace_id);

// zor_media_pick after argument decoding: one folder, or one video file.
[[nodiscard]] framework::Reply media_pick(framework::App& app, const MediaState& state, const std::string& account,
                                          const std::string& kind, const std::optional<std::string>& replace_id);

// zor_local_pick_many after argument decoding: several folders or files.
[[nodiscard]] framework::Reply local_pick_many(framework::App& app, const MediaState& state,
                                               const std::string& account, const std::string& kind,
                                               const std::optional<std::string>& replace_id);

}  // namespace media
