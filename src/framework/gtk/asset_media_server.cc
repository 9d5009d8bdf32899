#include "framework/gtk/asset_media_server.h"

#include <unistd.h>

#include <string_view>

#include <gio/gunixconnection.h>
#include <gio/gunixsocketaddress.h>

#include "base/url.h"
#include "base/uuid.h"
#include "framework/gtk/asset_media_protocol.h"
#include "framework/gtk/asset_protocol.h"
#include "framework/gtk/file_response.h"

namespace framework::gtk {
namespace {

// Reads the request line; nullopt when it is too long or the peer left.
std::optional<std::string> read_request(GInputStream* input) {
  std::string line;
  char c = 0;
  while (line.size() < kAssetMediaMaxRequest) {
    gsize read = 0;
    if (!g_input_stream_read_all(input, &c, 1, &read, nullptr, nullptr) || read != 1) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

bool peer_is_this_user(GSocketConnection* connection) {
  GCredentials* credentials = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
  if (credentials == nullptr) return false;
  const bool same = g_credentials_get_unix_user(credentials, nullptr) == getuid();
  g_object_unref(credentials);
  return same;
}

// One request, on a GIO worker thread.
gboolean serve_connection(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  const auto* scope = static_cast<const AssetScope*>(data);
  if (!peer_is_this_user(connection)) return TRUE;
  GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  auto request = read_request(input);
  if (!request) return TRUE;

  std::optional<std::filesystem::path> path;
  if (auto url = base::Url::parse(*request); url && url->scheme() == "asset") path = asset_file_path(*url);
  std::string_view status = kAssetMediaOk;
  std::optional<OpenFile> file;
  if (!path || !scope->is_allowed(*path)) {
    status = kAssetMediaForbidden;
  } else if (auto opened = open_regular_file(*path)) {
    file.emplace(std::move(*opened));
  } else {
    status = kAssetMediaNotFound;
  }
  if (!g_output_stream_write_all(output, status.data(), status.size(), nullptr, nullptr, nullptr)) return TRUE;
  if (file) {
    const int fd = file->release();
    (void)g_unix_connection_send_fd(G_UNIX_CONNECTION(connection), fd, nullptr, nullptr);
    close(fd);
  }
  return TRUE;
}

}  // namespace

AssetMediaServer::AssetMediaServer() : socket_name_("zor-asset-media-" + base::uuid_v4()) {}

std::expected<void, std::string> AssetMediaServer::start(const AssetScope& scope) {
  service_ = g_threaded_socket_service_new(/*max_threads=*/4);
  GSocketAddress* address = g_unix_socket_address_new_with_type(socket_name_.c_str(), -1,
                                                                G_UNIX_SOCKET_ADDRESS_ABSTRACT);
  GError* error = nullptr;
  const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!listening) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected("cannot listen for asset media requests: " + message);
  }
  g_signal_connect(service_, "run", G_CALLBACK(serve_connection), const_cast<AssetScope*>(&scope));
  g_socket_service_start(service_);
  return {};
}

AssetMediaServer::~AssetMediaServer() {
  if (service_ != nullptr) {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_signal_handlers_disconnect_matched(service_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(&serve_connection), nullptr);
    g_object_unref(service_);
  }
}

}  // namespace framework::gtk
