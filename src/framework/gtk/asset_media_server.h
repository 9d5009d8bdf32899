// The backend's side of the asset media channel (asset_media_protocol.h):
// hands the web process's media source the descriptors of asset-scope files.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "framework/asset_scope.h"

namespace framework::gtk {

class AssetMediaServer {
 public:
  // Reserves a private folder (mode 0700, in $XDG_RUNTIME_DIR or the temp
  // folder) for the socket; nothing listens yet.
  [[nodiscard]] static std::expected<std::unique_ptr<AssetMediaServer>, std::string> reserve();
  ~AssetMediaServer();
  AssetMediaServer(const AssetMediaServer&) = delete;
  AssetMediaServer& operator=(const AssetMediaServer&) = delete;

  [[nodiscard]] const std::string& socket_path() const { return socket_path_; }

  // Starts answering, on GIO's worker threads, with `scope` (which must
  // outlive this object) deciding every request.
  [[nodiscard]] std::expected<void, std::string> start(const AssetScope& scope);

 private:
  AssetMediaServer(std::string folder, std::string socket_path)
      : folder_(std::move(folder)), socket_path_(std::move(socket_path)) {}

  std::string folder_;
  std::string socket_path_;
  GSocketService* service_ = nullptr;
};

}  // namespace framework::gtk
