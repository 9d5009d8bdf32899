// Preview proxies: a small 960x540 H.264 copy, without sound, of a stretch of
// at most 120 seconds of a granted video, made once and kept in the cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "framework/app.h"
#include "framework/invocation.h"
#include "media/account_media.h"
#include "media/media_state.h"

namespace media {

// No new proxy is made while the cache holds more than this.
inline constexpr std::uint64_t kPreviewCacheLimit = 1'073'741'824;

// SHA-256 of "proxy1:" + libraryId + ":" + assetId + ":" + start + ":" + end
// with both times in six decimals.
[[nodiscard]] std::string proxy_key(const std::string& library_id, const std::string& asset_id, double start,
                                    double end);

// Resolves and probes the source, checks the window, and answers the path of
// the finished proxy, rendering it when it does not exist yet.
[[nodiscard]] std::expected<std::filesystem::path, std::string> make_preview_proxy(AccountMedia& media,
                                                                                   const std::atomic<bool>& cancel,
                                                                                   const std::string& library_id,
                                                                                   const std::string& asset_id,
                                                                                   double start, double end);

// zor_media_proxy after argument decoding: the job, then the proxy file
// allowed in the asset protocol's scope, answered as {"path": ...}.
[[nodiscard]] framework::Reply media_proxy(framework::App& app, const MediaState& state, const std::string& account,
                                           const std::string& library_id, const std::string& asset_id, double start,
                                           double end);

}  // namespace media
