// The backend's side of the asset media channel (asset_media_protocol.h):
// hands the web process's media source the descriptors of asset-scope files.
#pragma once

#include <chrono>
#include <expected>
#include <set>
#include <string>

#include <gio/gio.h>

#include "framework/asset_scope.h"

namespace framework::gtk {

// How long a connection may take to send its request line.
inline constexpr std::chrono::milliseconds kAssetMediaRequestTimeLimit{5000};

// The socket is abstract (nothing on disk to clean up after a crash) and
// answers only peers of this process's user. Requests are read without
// blocking, so connections that send nothing hold no thread and keep no one
// else waiting; each is closed unanswered once its time limit passes.
class AssetMediaServer {
 public:
  // Picks a random socket name; nothing listens yet.
  explicit AssetMediaServer(std::chrono::milliseconds request_time_limit = kAssetMediaRequestTimeLimit);
  // Stops listening and drops the connections still sending their request.
  ~AssetMediaServer();
  AssetMediaServer(const AssetMediaServer&) = delete;
  AssetMediaServer& operator=(const AssetMediaServer&) = delete;

  [[nodiscard]] const std::string& socket_name() const { return socket_name_; }

  // Starts answering with `scope` (which must outlive this object) deciding
  // every request. Connections are accepted and their requests read on the
  // calling thread's main context; the files are opened and answered on
  // GIO's worker threads.
  [[nodiscard]] std::expected<void, std::string> start(const AssetScope& scope);

 private:
  struct Incoming;  // a connection whose request line is still arriving

  static gboolean on_incoming(GSocketService* service, GSocketConnection* connection, GObject* source,
                              gpointer self);
  static void on_read(GObject* stream, GAsyncResult* result, gpointer incoming);
  static gboolean on_time_limit(gpointer incoming);
  void read_more(Incoming* incoming);
  // Forgets `incoming` and releases it.
  void drop(Incoming* incoming);
  static void release(Incoming* incoming);

  std::string socket_name_;
  std::chrono::milliseconds request_time_limit_;
  const AssetScope* scope_ = nullptr;
  GSocketService* service_ = nullptr;
  std::set<Incoming*> incoming_;  // owned; touched on the accepting main context only
};

}  // namespace framework::gtk
