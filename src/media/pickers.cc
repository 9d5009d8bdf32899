/*
 * Runs native dialogs for choosing sources, turns the chosen items into local paths and hands them
 * to a media job that registers each one as a grant. Both entry points map kind to a file flag,
 * show the dialog, and apply the count and local-path rules before they start the job. A refused
 * choice therefore never reaches the account's media.
 */
#include "media/pickers.h"

#include <new>

#include "media/grants.h"
#include "media/media_job.h"

namespace media {
namespace {

// Maps the caller's kind to true for a file and false for a folder. Any other text is nullopt,
// which both entry points refuse before a dialog is shown.
std::optional<bool> file_flag(const std::string& kind) {
  if (kind == "file") return true;
  if (kind == "folder") return false;
  return std::nullopt;
}

}  // namespace

std::optional<std::optional<std::vector<framework::DialogItem>>> show_native_dialog(
    framework::App& app, const framework::DialogRequest& request) {
  try {
    framework::DialogAnswer answer = app.dialogs().show(request);
    if (!answer) return std::nullopt;
    return std::move(*answer);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::filesystem::path>> picked_paths_to_local(
    const std::vector<framework::DialogItem>& items) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(items.size());
  for (const auto& item : items) {
    auto path = item.local_path();
    if (!path) return std::nullopt;
    paths.push_back(std::move(*path));
  }
  return paths;
}

bool pick_count_allowed(std::size_t count, bool has_replace_id) {
  return count <= kMaxPickedPaths && (!has_replace_id || count == 1);
}

framework::Reply media_pick(framework::App& app, const MediaState& state, const std::string& account,
                            const std::string& kind, const std::optional<std::string>& replace_id) {
  const std::optional<bool> file = file_flag(kind);
  if (!file) return framework::fail("不支援的來源類型");
  framework::DialogRequest request;
  if (*file) {
    request.kind = framework::DialogKind::kOpenFile;
    request.filters.push_back({"Video", {"mp4", "mov", "m4v", "mkv", "webm", "avi"}});
  } else {
    request.kind = framework::DialogKind::kPickFolder;
  }
  auto answer = show_native_dialog(app, request);
  if (!answer) return framework::fail("無法開啟素材選擇器");
  // A dismissal, or a choice with no items, answers null rather than failing.
  if (!*answer || (*answer)->empty()) return base::json::value(nullptr);
  // Only the first chosen item is used, even if the dialog returned more.
  auto paths = picked_paths_to_local({(*answer)->front()});
  if (!paths) return framework::fail("來源必須是本機檔案");
  const std::filesystem::path picked = std::move(paths->front());
  return run_media_job(state, account, [&](AccountMedia& media, const std::atomic<bool>&) {
    return register_grant(media, picked, *file, replace_id);
  });
}

framework::Reply local_pick_many(framework::App& app, const MediaState& state, const std::string& account,
                                 const std::string& kind, const std::optional<std::string>& replace_id) {
  const std::optional<bool> file = file_flag(kind);
  if (!file) return framework::fail("不支援的路徑類型");
  framework::DialogRequest request;
  request.kind = *file ? framework::DialogKind::kOpenFiles : framework::DialogKind::kPickFolders;
  auto answer = show_native_dialog(app, request);
  if (!answer) return framework::fail("無法開啟路徑選擇器");
  // A dismissed multi-pick answers an empty array. An empty choice without replace_id passes the
  // count rule and yields an empty list from the job; with replace_id it fails the rule.
  if (!*answer) return base::json::value(base::json::array());
  if (!pick_count_allowed((*answer)->size(), replace_id.has_value())) {
    return framework::fail("每次最多 20 個路徑；重新連結時請選擇一個路徑");
  }
  auto paths = picked_paths_to_local(**answer);
  if (!paths) return framework::fail("僅支援本機路徑");
  return run_media_job(state, account, [&](AccountMedia& media, const std::atomic<bool>&) -> framework::Reply {
    base::json::array listings;
    for (const auto& picked : *paths) {
      auto listing = register_grant(media, picked, *file, replace_id);
      // The first failed registration ends the loop and becomes the reply; grants registered
      // before it in this loop are not undone here.
      if (!listing) return listing;
      listings.push_back(std::move(*listing));
    }
    return base::json::value(std::move(listings));
  });
}

}  // namespace media
