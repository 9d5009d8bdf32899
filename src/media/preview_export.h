// Preview export: a list of clips (stretches of granted videos, each with its
// own speed) rendered into one 960x540 H.264 video without sound, saved where
// the user chose.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "framework/app.h"
#include "framework/invocation.h"
#include "media/account_media.h"
#include "media/media_state.h"

namespace media {

inline constexpr std::size_t kMaxPreviewClips = 100;
inline constexpr double kMaxPreviewSeconds = 600;
inline constexpr double kMinClipSpeed = 0.25;
inline constexpr double kMaxClipSpeed = 4;

// Validates every clip (probing each source) before anything is written,
// then renders the parts in a job folder, joins them into a temporary file
// beside the destination and moves it onto the destination. The job folder
// and the temporary file are removed on every road out. Answers the
// PreviewResult or a failure text.
[[nodiscard]] framework::Reply export_preview(AccountMedia& media, const std::atomic<bool>& cancel,
                                              const std::filesystem::path& destination, const base::json::value& clips);

// zor_media_export after argument decoding: the save dialog, then the job.
[[nodiscard]] framework::Reply media_export(framework::App& app, const MediaState& state, const std::string& account,
                                            const base::json::value& clips);

}  // namespace media
