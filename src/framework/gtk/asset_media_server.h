// The backend's side of the asset media channel (asset_media_protocol.h):
// hands the web process's media source the descriptors of asset-scope files.
#pragma once

#include <expected>
#include <string>

#include <gio/gio.h>

#include "framework/asset_scope.h"

namespace framework::gtk {

// The socket is abstract (nothing on disk to clean up after a crash) and
// answers only peers of this process's user.
class AssetMediaServer {
 public:
  // Picks a random socket name; nothing listens yet.
  AssetMediaServer();
  ~AssetMediaServer();
  AssetMediaServer(const AssetMediaServer&) = delete;
  AssetMediaServer& operator=(const AssetMediaServer&) = delete;

  [[nodiscard]] const std::string& socket_name() const { return socket_name_; }

  // Starts answering, on GIO's worker threads, with `scope` (which must
  // outlive this object) deciding every request. Connections are accepted
  // on the calling thread's main context.
  [[nodiscard]] std::expected<void, std::string> start(const AssetScope& scope);

 private:
  std::string socket_name_;
  GSocketService* service_ = nullptr;
};

}  // namespace framework::gtk
