/*
 * Turns a granted video's stretch into a cached preview proxy and answers its path.
 * make_preview_proxy resolves and probes the source, refuses a disallowed window or one holding no
 * video, then answers a whole cached file under the proxy key, or renders into a partial file
 * given to render_with_ffmpeg together with the finished name. media_proxy runs that inside
 * run_media_job and, once the job returns, allows the finished path in the asset scope.
 */
#include "media/proxy.h"

#include <system_error>

#include "base/sha256.h"
#include "media/cache.h"
#include "media/media_job.h"
#include "media/os_failure.h"
#include "media/paths.h"
#include "media/probe.h"
#include "media/source.h"
#include "media/tool_runner.h"
#include "platform/private_storage.h"

namespace media {
namespace {

constexpr std::uint64_t kProxyLimitSeconds = 300;

}  // namespace

// Both times go through six_decimals, so two windows that format alike share one key and one
// cached file.
std::string proxy_key(const std::string& library_id, const std::string& asset_id, double start, double end) {
  return base::sha256_hex("proxy1:" + library_id + ":" + asset_id + ":" + six_decimals(start) + ":" +
                          six_decimals(end));
}

std::expected<std::filesystem::path, std::string> make_preview_proxy(AccountMedia& media,
                                                                     const std::atomic<bool>& cancel,
                                                                     const std::string& library_id,
                                                                     const std::string& asset_id, double start,
                                                                     double end) {
  auto source = resolve_source(media, library_id, asset_id);
  if (!source) return std::unexpected(std::move(source.error()));
  // The probe's duration decides whether the window is allowed, and its video span and frame rate
  // shape the render and what counts as whole.
  auto probe = probe_source(media, library_id, asset_id, cancel);
  if (!probe) return std::unexpected(std::move(probe.error()));
  if (!stretch_allowed(probe->duration, start, end)) return std::unexpected(std::string(kWindowRefusedText));
  // Example: video_start 2.0 with start 0 and end 10 gives an in point of 2.0; with end 1.5 it
  // gives nothing and the request is refused.
  const auto in = probe->video_in_point(start, end);
  if (!in) return std::unexpected(std::string(kNoVideoInStretchText));

  const std::string key = proxy_key(library_id, asset_id, start, end);
  const auto folder = cache_folder(media);
  if (auto made = platform::create_private_folders(folder); !made) return os_failure(made.error());
  const auto finished = folder / (key + ".mp4");
  // Built from the clamped in point, not from `start`, with the same speed of 1 as the render
  // below.
  const auto expected = clip_render_expectation(*in, end, /*speed=*/1, probe->fps, probe->video_end);
  // A proxy that is not whole (damaged, or left by a version that trusted
  // ffmpeg's exit code) is rendered again, never answered.
  if (is_whole_output(finished, expected)) return finished;

  // The size is checked only when a render is needed, so proxies already whole are still answered
  // while the cache is over the limit.
  auto size = directory_size(folder);
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size > kPreviewCacheLimit) return std::unexpected(std::string("預覽快取已超過 1 GiB，請先在素材庫清除預覽快取"));

  // The render writes under a name apart from the finished one, which the check above never looks
  // at.
  const auto partial = folder / (key + ".partial.mp4");
  const auto args = clip_render_args(source->path, partial, *in, end, /*speed=*/1, /*proxy=*/true);
  auto rendered = render_with_ffmpeg(args, partial, finished, expected, folder, cancel, kProxyLimitSeconds);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  return finished;
}

framework::Reply media_proxy(framework::App& app, const MediaState& state, const std::string& account,
                             const std::string& library_id, const std::string& asset_id, double start, double end) {
  std::filesystem::path proxy;
  // `proxy` is filled only on success; the job itself answers null, and the real answer is built
  // after it.
  auto answer = run_media_job(state, account, [&](AccountMedia& media, const std::atomic<bool>& cancel) -> framework::Reply {
    auto made = make_preview_proxy(media, cancel, library_id, asset_id, start, end);
    if (!made) return framework::fail(std::move(made.error()));
    proxy = std::move(*made);
    return base::json::value(nullptr);
  });
  // A failure or cancel is passed on unchanged, and the scope is left untouched.
  if (!answer) return answer;
  // After the job: the slot is already free while the scope is updated.
  app.asset_scope().allow_file(proxy);
  return base::json::value(base::json::object{{"path", path_text(proxy)}});
}

}  // namespace media
