// How WebKit's media player reaches files of the asset scope. Its GStreamer
// pipeline loads only protocols that have a GStreamer source element, so the
// backend ships one for "asset" (asset_media_source/), loaded into the web
// process. That element asks the backend for each file over an abstract Unix
// socket that only processes of the same user may use: it sends the asset
// URL and "\n"; the backend answers a
// 4-byte status ("200\n", "403\n" outside the scope, "404\n" no such file)
// and, for 200, passes the open file's descriptor. The scope is decided in
// the backend, never in the web process.
#pragma once

#include <cstddef>
#include <string_view>

namespace framework::gtk {

// Names the abstract socket, in the environment the web processes inherit.
inline constexpr char kAssetMediaSocketVariable[] = "ZOR_ASSET_MEDIA_SOCKET";
inline constexpr std::size_t kAssetMediaMaxRequest = 8192;
inline constexpr std::size_t kAssetMediaStatusBytes = 4;
inline constexpr std::string_view kAssetMediaOk = "200\n";
inline constexpr std::string_view kAssetMediaForbidden = "403\n";
inline constexpr std::string_view kAssetMediaNotFound = "404\n";

}  // namespace framework::gtk
