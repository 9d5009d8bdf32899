/*
 * Runs the backend end of the asset media socket. on_incoming accepts a peer of the same user and
 * tracks it as an Incoming with a cancellable and a timeout source. It then reads asynchronously
 * on the accepting context. on_read collects bytes up to the first newline and hands the line to a
 * GIO worker thread, which checks the scope, opens the file and sends the status and descriptor.
 * drop and release end an Incoming. The destructor only cancels the pending ones, and their read
 * callbacks free them later.
 */
#include "framework/gtk/asset_media_server.h"

#include <unistd.h>

#include <optional>
#include <string_view>

#include <gio/gunixconnection.h>
#include <gio/gunixsocketaddress.h>

#include "base/url.h"
#include "base/uuid.h"
#include "framework/gtk/asset_media_protocol.h"
#include "framework/gtk/asset_protocol.h"
#include "framework/gtk/file_response.h"

namespace framework::gtk {

struct AssetMediaServer::Incoming {
  AssetMediaServer* server;       // null once the server is gone
  GSocketConnection* connection;  // owned reference
  GCancellable* cancellable;      // owned; cancelled when the time limit passes
  GSource* time_limit;            // owned, attached to the accepting context
  std::string line;               // the request line so far, without "\n"
  // Every read fills the buffer from its start; line keeps what earlier reads gathered.
  char buffer[1024];
};

namespace {

// Compares the peer's Unix user id with this process's. A peer whose credentials cannot be read is
// refused.
bool peer_is_this_user(GSocketConnection* connection) {
  GCredentials* credentials = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
  if (credentials == nullptr) return false;
  const bool same = g_credentials_get_unix_user(credentials, nullptr) == getuid();
  g_object_unref(credentials);
  return same;
}

// Answers one complete request line: the status, then for 200 the file's
// descriptor. May block on the file system, so never on the main context.
void answer(GSocketConnection* connection, const std::string& line, const AssetScope& scope) {
  // A line that does not parse, is not an asset URL, or maps to no path counts as outside the
  // scope, so it gets 403 rather than 404.
  std::optional<std::filesystem::path> path;
  if (auto url = base::Url::parse(line); url && url->scheme() == "asset") path = asset_file_path(*url);
  std::string_view status = kAssetMediaOk;
  std::optional<OpenFile> file;
  if (!path || !scope.is_allowed(*path)) {
    status = kAssetMediaForbidden;
  } else if (auto opened = open_regular_file(*path)) {
    file.emplace(std::move(*opened));
  } else {
    status = kAssetMediaNotFound;
  }
  GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  if (!g_output_stream_write_all(output, status.data(), status.size(), nullptr, nullptr, nullptr)) return;
  if (file) {
    // The descriptor is taken out of the OpenFile and closed here after sending. The peer receives
    // its own duplicate through the socket.
    const int fd = file->release();
    (void)g_unix_connection_send_fd(G_UNIX_CONNECTION(connection), fd, nullptr, nullptr);
    close(fd);
  }
}

// Holds its own connection reference, so the socket stays open while the worker answers, after the
// Incoming has been released.
struct Request {
  GSocketConnection* connection;  // owned reference
  std::string line;
  const AssetScope* scope;
};

void answer_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  const auto* request = static_cast<const Request*>(data);
  answer(request->connection, request->line, *request->scope);
  g_task_return_boolean(task, TRUE);
}

void free_request(gpointer data) {
  auto* request = static_cast<Request*>(data);
  g_object_unref(request->connection);
  delete request;
}

}  // namespace

// The random UUID suffix keeps separate processes from colliding on the same abstract socket name.
AssetMediaServer::AssetMediaServer(std::chrono::milliseconds request_time_limit)
    : socket_name_("zor-asset-media-" + base::uuid_v4()), request_time_limit_(request_time_limit) {}

// scope_ is set before the service starts because on_read copies it into every worker request.
std::expected<void, std::string> AssetMediaServer::start(const AssetScope& scope) {
  scope_ = &scope;
  service_ = g_socket_service_new();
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
  g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
  g_socket_service_start(service_);
  return {};
}

AssetMediaServer::~AssetMediaServer() {
  if (service_ != nullptr) {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_signal_handlers_disconnect_matched(service_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(&on_incoming), nullptr);
    g_object_unref(service_);
  }
  // Each pending read ends, cancelled, on the accepting context, and frees
  // its connection there.
  for (Incoming* incoming : incoming_) {
    // A null server tells on_read to only release the Incoming and not touch this destroyed
    // object.
    incoming->server = nullptr;
    g_cancellable_cancel(incoming->cancellable);
  }
}

gboolean AssetMediaServer::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
  auto* server = static_cast<AssetMediaServer*>(self);
  // Unreferenced here, the connection closes when the service lets it go.
  if (!peer_is_this_user(connection)) return TRUE;
  // The Incoming takes its own connection reference because the service drops its reference once
  // this handler returns.
  auto* incoming = new Incoming{server, G_SOCKET_CONNECTION(g_object_ref(connection)), g_cancellable_new(),
                                g_timeout_source_new(static_cast<guint>(server->request_time_limit_.count())),
                                {}, {}};
  g_source_set_callback(incoming->time_limit, on_time_limit, incoming, nullptr);
  // The time limit is attached to the same thread-default context that delivers the reads, so a
  // timeout and a read callback never run at the same time.
  g_source_attach(incoming->time_limit, g_main_context_get_thread_default());
  server->incoming_.insert(incoming);
  server->read_more(incoming);
  return TRUE;
}

void AssetMediaServer::read_more(Incoming* incoming) {
  g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(incoming->connection)), incoming->buffer,
                            sizeof incoming->buffer, G_PRIORITY_DEFAULT, incoming->cancellable, on_read, incoming);
}

gboolean AssetMediaServer::on_time_limit(gpointer data) {
  // Only cancels. The pending read then finishes with an error and on_read drops the connection,
  // so the Incoming is never freed here.
  g_cancellable_cancel(static_cast<Incoming*>(data)->cancellable);
  return G_SOURCE_REMOVE;
}

void AssetMediaServer::on_read(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* incoming = static_cast<Incoming*>(data);
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
  AssetMediaServer* server = incoming->server;
  // After the destructor the Incoming is in no set, so it is released without calling drop.
  if (server == nullptr) return release(incoming);
  if (n <= 0) return server->drop(incoming);  // the peer left, a failed read, or out of time
  const std::string_view got(incoming->buffer, static_cast<std::size_t>(n));
  const std::size_t end = got.find('\n');
  incoming->line.append(got.substr(0, end));
  // Checked after appending, so a line of kAssetMediaMaxRequest bytes or more is dropped even if
  // its newline arrived. With 8192, for example, a 9000-byte URL is closed unanswered.
  if (incoming->line.size() >= kAssetMediaMaxRequest) return server->drop(incoming);
  if (end == std::string_view::npos) return server->read_more(incoming);

  // Answering runs on a worker thread because opening the file may block. The Request carries its
  // own connection reference and the moved line, and it is freed along with the task.
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task,
                       new Request{G_SOCKET_CONNECTION(g_object_ref(incoming->connection)),
                                   std::move(incoming->line), server->scope_},
                       free_request);
  g_task_run_in_thread(task, answer_in_thread);
  g_object_unref(task);
  // This releases only the Incoming's connection reference; the worker's Request keeps the socket
  // open until the answer is sent.
  server->drop(incoming);
}

void AssetMediaServer::drop(Incoming* incoming) {
  incoming_.erase(incoming);
  release(incoming);
}

void AssetMediaServer::release(Incoming* incoming) {
  // The source is destroyed first so that its callback cannot fire on freed memory.
  g_source_destroy(incoming->time_limit);
  g_source_unref(incoming->time_limit);
  g_object_unref(incoming->cancellable);
  // The last reference closes the connection, unless an answer holds it.
  g_object_unref(incoming->connection);
  delete incoming;
}

}  // namespace framework::gtk
