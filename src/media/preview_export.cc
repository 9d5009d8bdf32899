/*
 * Exports a preview. The clip list is validated and each source probed, then ffmpeg renders every
 * clip into its own MP4 part in a private job folder. The parts are joined by stream copy into a
 * temporary file beside the destination, and that file replaces the destination only when it holds
 * every frame of the parts. media_export asks for the destination in a save dialog and runs
 * export_preview as a media job. ExportCleanup removes the job folder and the temporary file
 * whether the export succeeds or fails.
 */
#include "media/preview_export.h"

#include <cmath>
#include <system_error>
#include <vector>

#include "base/uuid.h"
#include "media/job_folders.h"
#include "media/media_job.h"
#include "media/os_failure.h"
#include "media/paths.h"
#include "media/pickers.h"
#include "media/probe.h"
#include "media/source.h"
#include "media/tool_runner.h"
#include "platform/exit_cleanup.h"
#include "platform/files.h"
#include "platform/private_storage.h"

namespace media {
namespace {

// Time limits in seconds that run_media_tool gets for one part's render and for the join.
constexpr std::uint64_t kPartLimitSeconds = 600;
constexpr std::uint64_t kJoinLimitSeconds = 120;

struct RenderClip {
  std::filesystem::path source;
  double in = 0, out = 0, speed = 1;
  // Set from the clip's in point after that point has moved to the first video frame, then checked
  // against the rendered part.
  OutputExpectation expected{};  // of its rendered part
};

// Removes the export's working files however the export ends, the end of
// the process while it runs included.
struct ExportCleanup {
  std::filesystem::path job_folder;
  std::filesystem::path temp_file;
  platform::ExitRemoval job_at_exit;
  platform::ExitRemoval temp_at_exit;
  // The temporary file is removed first, then remove_all takes the job folder with its parts and
  // list. Errors go into ec, so the destructor does not throw.
  ~ExportCleanup() {
    std::error_code ec;
    if (!temp_file.empty()) std::filesystem::remove(temp_file, ec);
    std::filesystem::remove_all(job_folder, ec);
  }
};

// present is false, and the result empty, when clip is not an object, the key is missing or the
// value is not a string.
std::string text_member(const base::json::value& clip, std::string_view key, bool& present) {
  const base::json::object* object = clip.if_object();
  const base::json::value* member = object != nullptr ? object->if_contains(key) : nullptr;
  present = member != nullptr && member->is_string();
  return present ? std::string(member->as_string()) : std::string();
}

// Every clip checked and every source probed, or the first failure.
std::expected<std::vector<RenderClip>, std::string> validate_clips(AccountMedia& media,
                                                                   const std::atomic<bool>& cancel,
                                                                   const base::json::array& clips) {
  std::vector<RenderClip> validated;
  double total = 0;  // the playing time asked for
  for (const auto& clip : clips) {
    bool present = false;
    const std::string library_id = text_member(clip, "libraryId", present);
    if (!present) return std::unexpected(std::string("缺少素材庫"));
    const std::string asset_id = text_member(clip, "assetId", present);
    if (!present) return std::unexpected(std::string("缺少來源素材"));
    auto source = resolve_source(media, library_id, asset_id);
    if (!source) return std::unexpected(std::move(source.error()));
    auto probe = probe_source(media, library_id, asset_id, cancel);
    if (!probe) return std::unexpected(std::move(probe.error()));
    RenderClip render{source->path};
    // in, out and speed are each read with clip_number and written into render through the pointer
    // in the pair. The first bad number ends validation.
    for (auto [key, slot] : {std::pair{"in", &render.in}, {"out", &render.out}, {"speed", &render.speed}}) {
      auto number = clip_number(clip, key);
      if (!number) return std::unexpected(std::move(number.error()));
      *slot = *number;
    }
    // The speed bounds are written as negated comparisons so that a NaN speed fails them.
    if (!stretch_allowed(probe->duration, render.in, render.out) || !(render.speed >= kMinClipSpeed) ||
        !(render.speed <= kMaxClipSpeed)) {
      return std::unexpected(std::string(kWindowRefusedText));
    }
    // A stretch's playing time is its source length divided by its speed: 0 to 30 s at speed 2
    // adds 15 s to the total.
    total += (render.out - render.in) / render.speed;
    if (total > kMaxPreviewSeconds) return std::unexpected(std::string("單次預演最多 10 分鐘"));
    // The part shows the video only: from its first frame, should that come
    // after the stretch's start.
    const auto in = probe->video_in_point(render.in, render.out);
    if (!in) return std::unexpected(std::string(kNoVideoInStretchText));
    render.in = *in;
    render.expected = clip_render_expectation(render.in, render.out, render.speed, probe->fps, probe->video_end);
    validated.push_back(std::move(render));
  }
  return validated;
}

framework::Reply render_preview(const std::vector<RenderClip>& clips, const std::filesystem::path& job_folder,
                                const std::atomic<bool>& cancel, const std::filesystem::path& temp,
                                const std::filesystem::path& destination) {
  auto program = find_tool_on_path("ffmpeg");
  if (!program) return framework::fail(std::move(program.error()));
  std::string list;
  // The sum of the checked parts' frame counts; the joined file must hold exactly this many.
  std::uint64_t frames = 0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const std::string part = "part-" + std::to_string(i) + ".mp4";
    const auto& clip = clips[i];
    if (auto created = create_tool_output(job_folder / part); !created) return framework::fail(std::move(created.error()));
    auto rendered = run_media_tool(*program,
                                   clip_render_args(clip.source, job_folder / part, clip.in, clip.out, clip.speed,
                                                    /*proxy=*/false),
                                   job_folder, cancel, kPartLimitSeconds);
    if (!rendered) return framework::fail(std::move(rendered.error()));
    // A torn part could still join into a whole-looking but short preview.
    auto whole = open_whole_output(job_folder / part, clip.expected);
    if (!whole) return framework::fail(std::move(whole.error()));
    frames += whole->frames;
    // The part is restricted to its owner through the descriptor that open_whole_output returned,
    // which is the same file that was just checked.
    if (auto restricted = platform::restrict_file_to_owner(whole->file.get()); !restricted) {
      return os_failure(restricted.error());
    }
    // The concat list names each part relative to the list, which sits in the job folder with the
    // parts.
    list += "file '" + part + "'\n";
  }
  const auto list_path = job_folder / "parts.txt";
  if (auto written = platform::write_file(list_path, list); !written) return os_failure(written.error());
  if (auto created = create_tool_output(temp); !created) return framework::fail(std::move(created.error()));
  // The concat demuxer reads the list, -c copy joins without re-encoding, and +faststart moves the
  // index to the front. -y lets ffmpeg overwrite the file that create_tool_output made.
  auto joined = run_media_tool(*program,
                               {"-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "1", "-i",
                                list_path.string(), "-c", "copy", "-movflags", "+faststart", temp.string()},
                               job_folder, cancel, kJoinLimitSeconds);
  if (!joined) return framework::fail(std::move(joined.error()));
  // The destination is replaced only by a whole preview, already on the
  // device, that holds every frame of the parts (a copying join keeps them
  // all).
  if (auto installed =
          install_tool_output(temp, destination, mp4_with_frames(frames, frames, 1), OutputMode::kOfReplaced);
      !installed) {
    return framework::fail(std::move(installed.error()));
  }
  auto status = platform::file_status(destination);
  if (!status) return os_failure(status.error());

  base::json::object result;
  // Only the file name is returned, as UTF-8 text.
  result["name"] = destination.has_filename() ? path_text(destination.filename()) : std::string();
  // The length of the file written: its frames at 30 a second. Where a
  // stretch holds less video than its length, that is less than the sum of
  // the stretches.
  result["duration"] = static_cast<double>(frames) / kRenderFps;
  result["bytes"] = status->size;
  // The reply reports no audio and a fixed 30 frames a second at 960 by 540.
  result["audio"] = false;
  result["fps"] = 30;
  result["width"] = 960;
  result["height"] = 540;
  return base::json::value(std::move(result));
}

}  // namespace

framework::Reply export_preview(AccountMedia& media, const std::atomic<bool>& cancel,
                                const std::filesystem::path& destination, const base::json::value& clips) {
  const base::json::array* list = clips.if_array();
  // Between 1 and kMaxPreviewClips clips are accepted; a value that is not an array fails too.
  if (list == nullptr || list->empty() || list->size() > kMaxPreviewClips) {
    return framework::fail("預演須有 1–100 個片段");
  }
  const std::string name = destination.has_filename() ? destination.filename().native() : std::string();
  // The extension check is case-sensitive, so "a.MP4" is refused.
  if (name_extension(name) != std::optional<std::string_view>("mp4")) return framework::fail("請使用 .mp4 檔名");
  auto validated = validate_clips(media, cancel, *list);
  if (!validated) return framework::fail(std::move(validated.error()));

  // The job folder is a fresh UUID under the account's jobs folder. Its removal at exit is
  // registered before the folder is created.
  ExportCleanup cleanup{jobs_folder(media.folder) / base::uuid_v4(), {}, {}, {}};
  cleanup.job_at_exit = platform::ExitRemoval(cleanup.job_folder);
  if (auto made = platform::create_private_folders(cleanup.job_folder); !made) return os_failure(made.error());
  // This check runs after the job folder exists, so cleanup removes that folder on this early
  // return.
  if (!destination.has_parent_path()) return framework::fail("請選擇輸出目錄");
  // The temporary result sits in the destination's folder under a hidden name with its own UUID,
  // so separate exports do not share it.
  cleanup.temp_file = destination.parent_path() / (".zor-" + base::uuid_v4() + ".partial.mp4");
  cleanup.temp_at_exit = platform::ExitRemoval(cleanup.temp_file);
  // Lets the next start remove the temporary result should this process be
  // killed: the sweep of the job folder reads it there.
  if (auto recorded = record_temporary_result(cleanup.job_folder, cleanup.temp_file); !recorded) {
    return os_failure(recorded.error());
  }
  // cleanup lives until render_preview returns, so its destructor removes the parts and any
  // leftover temporary file after the reply is built.
  return render_preview(*validated, cleanup.job_folder, cancel, cleanup.temp_file, destination);
}

framework::Reply media_export(framework::App& app, const MediaState& state, const std::string& account,
                              const base::json::value& clips) {
  framework::DialogRequest request;
  request.kind = framework::DialogKind::kSaveFile;
  request.default_name = "ZOR-preview.mp4";
  request.filters.push_back({"MP4", {"mp4"}});
  auto answer = show_native_dialog(app, request);
  // A dialog error fails. A dismissal or empty choice answers null, and only the first item is
  // used as the destination.
  if (!answer) return framework::fail("無法選擇輸出位置");
  if (!*answer || (*answer)->empty()) return base::json::value(nullptr);
  auto paths = picked_paths_to_local({(*answer)->front()});
  if (!paths) return framework::fail("請選擇本機輸出位置");
  const std::filesystem::path destination = std::move(paths->front());
  return run_media_job(state, account, [&](AccountMedia& media, const std::atomic<bool>& cancel) {
    return export_preview(media, cancel, destination, clips);
  });
}

}  // namespace media
