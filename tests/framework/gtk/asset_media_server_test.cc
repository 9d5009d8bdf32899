// The backend's side of the media channel, over a real Unix socket: what a
// media element in the web process gets for each asset URL.
#include "framework/gtk/asset_media_server.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gio/gunixconnection.h>
#include <gio/gunixsocketaddress.h>

#include "framework/gtk/asset_media_protocol.h"

namespace framework::gtk {
namespace {

struct Answer {
  std::string status;   // the 4-byte status, "" when the server closed first
  std::string content;  // the file read through the passed descriptor
};

// A connection to the server that has sent nothing yet.
GSocketConnection* connect_to(const std::string& socket_name) {
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address =
      g_unix_socket_address_new_with_type(socket_name.c_str(), -1, G_UNIX_SOCKET_ADDRESS_ABSTRACT);
  GSocketConnection* connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  g_object_unref(address);
  g_object_unref(client);
  return connection;
}

// One client exchange, as the media source element does it.
Answer ask(const std::string& socket_name, const std::string& request) {
  Answer answer;
  GSocketConnection* connection = connect_to(socket_name);
  if (connection == nullptr) return answer;
  GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  char status[kAssetMediaStatusBytes] = {};
  gsize got = 0;
  if (g_output_stream_write_all(output, request.data(), request.size(), nullptr, nullptr, nullptr) &&
      g_input_stream_read_all(input, status, sizeof status, &got, nullptr, nullptr) && got == sizeof status) {
    answer.status.assign(status, sizeof status);
    if (answer.status == kAssetMediaOk) {
      const int fd = g_unix_connection_receive_fd(G_UNIX_CONNECTION(connection), nullptr, nullptr);
      char buffer[256];
      ssize_t n = 0;
      while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) answer.content.append(buffer, n);
      if (fd >= 0) close(fd);
    }
  }
  g_object_unref(connection);
  return answer;
}

// ask() from a forked child running as `uid`; the status comes back as the
// child's exit code (0: no answer, 1: 200, 2: anything else).
Answer ask_in_child(const std::string& socket_name, const std::string& request, uid_t uid) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(3);
    const Answer answer = ask(socket_name, request);
    _exit(answer.status.empty() ? 0 : answer.status == kAssetMediaOk ? 1 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  Answer answer;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 3) answer.status = "child failed";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) answer.status = std::string(kAssetMediaOk);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) answer.status = "refused";
  return answer;
}

class AssetMediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("asset-media-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "in scope.webm") << "video bytes";
    std::ofstream(folder_ / "outside.webm") << "secret";
    scope_.allow_file(folder_ / "in scope.webm");
    scope_.allow_file(folder_ / "gone.webm");
    restart(kAssetMediaRequestTimeLimit);
  }
  void TearDown() override {
    server_.reset();
    // Requests still arriving end on the main context.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, /*may_block=*/FALSE);
    std::filesystem::remove_all(folder_);
  }

  void restart(std::chrono::milliseconds request_time_limit) {
    server_ = std::make_unique<AssetMediaServer>(request_time_limit);
    ASSERT_TRUE(server_->start(scope_).has_value());
  }

  // Runs the service's main context, as the backend's main loop does, until
  // `pending` is ready or `limit` has passed; says whether it is ready.
  template <typename T>
  bool serve_until(const std::future<T>& pending, std::chrono::milliseconds limit = std::chrono::hours(1)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() >= end) return false;
      g_main_context_iteration(nullptr, /*may_block=*/FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // One exchange; the client runs beside the service.
  // `as_user`: the client switches to that user first (root only).
  Answer exchange(const std::string& request, std::optional<uid_t> as_user = std::nullopt) {
    auto pending = std::async(std::launch::async, [&] {
      if (as_user) return ask_in_child(server_->socket_name(), request, *as_user);
      return ask(server_->socket_name(), request);
    });
    serve_until(pending);
    return pending.get();
  }

  std::string url_of(const std::filesystem::path& path) {
    char* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    std::string url = std::string("asset://localhost/") + escaped + "\n";
    g_free(escaped);
    return url;
  }

  std::filesystem::path folder_;
  AssetScope scope_;
  std::unique_ptr<AssetMediaServer> server_;
};

TEST_F(AssetMediaServerTest, ScopeFileComesAsDescriptor) {
  const Answer answer = exchange(url_of(folder_ / "in scope.webm"));
  EXPECT_EQ(answer.status, kAssetMediaOk);
  EXPECT_EQ(answer.content, "video bytes");
}

TEST_F(AssetMediaServerTest, EverythingElseIsRefused) {
  const struct {
    std::string request;
    std::string_view status;
  } cases[] = {
      {url_of(folder_ / "outside.webm"), kAssetMediaForbidden},
      {url_of(folder_ / "x" / ".." / "outside.webm"), kAssetMediaForbidden},
      {url_of(folder_ / "gone.webm"), kAssetMediaNotFound},
      {"file://" + (folder_ / "in scope.webm").string() + "\n", kAssetMediaForbidden},
      {"not a url\n", kAssetMediaForbidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Answer answer = exchange(c.request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.content, "");
  }
}

// The scope is asked about the folded path, so the file opened must be that
// path too: with "sub" a link to a folder elsewhere, "<scoped>/sub/../x"
// would otherwise open "x" beside the link's target.
TEST_F(AssetMediaServerTest, DotSegmentsAfterALinkAreRefused) {
  std::filesystem::create_directories(folder_ / "elsewhere" / "deep");
  std::ofstream(folder_ / "elsewhere" / "in scope.webm") << "outside bytes";
  std::filesystem::create_directory_symlink(folder_ / "elsewhere" / "deep", folder_ / "sub");
  const Answer answer = exchange(url_of(folder_ / "sub" / ".." / "in scope.webm"));
  EXPECT_EQ(answer.status, kAssetMediaForbidden);
  EXPECT_EQ(answer.content, "");
  // The scoped file itself is still served, through the same folder.
  EXPECT_EQ(exchange(url_of(folder_ / "in scope.webm")).content, "video bytes");
}

// Connections that send nothing keep no one waiting: a request that comes
// after more of them than there used to be workers is answered meanwhile.
TEST_F(AssetMediaServerTest, IdleConnectionsDoNotHoldOthersBack) {
  std::vector<GSocketConnection*> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(connect_to(server_->socket_name()));
    ASSERT_NE(idle.back(), nullptr);
  }
  const std::string request = url_of(folder_ / "in scope.webm");
  auto pending = std::async(std::launch::async, [&] { return ask(server_->socket_name(), request); });
  const bool answered_meanwhile = serve_until(pending, std::chrono::seconds(2));
  for (GSocketConnection* connection : idle) g_object_unref(connection);
  serve_until(pending);
  EXPECT_TRUE(answered_meanwhile);
  EXPECT_EQ(pending.get().content, "video bytes");
}

// A connection that does not finish its request line in time is closed
// without an answer.
TEST_F(AssetMediaServerTest, UnfinishedRequestsAreClosedAfterTheTimeLimit) {
  restart(std::chrono::milliseconds(200));
  for (const std::string sent : {"", "asset://localhost/%2Fpartial"}) {
    SCOPED_TRACE(sent);
    GSocketConnection* connection = connect_to(server_->socket_name());
    ASSERT_NE(connection, nullptr);
    GSocket* socket = g_socket_connection_get_socket(connection);
    ASSERT_EQ(g_socket_send(socket, sent.data(), sent.size(), nullptr, nullptr), static_cast<gssize>(sent.size()));
    // Bounded: without a time limit on the server's side, this read fails
    // with a time-out instead of seeing the end of the stream.
    g_socket_set_timeout(socket, 10);
    auto received = std::async(std::launch::async, [socket] {
      char byte = 0;
      return g_socket_receive(socket, &byte, 1, nullptr, nullptr);
    });
    serve_until(received);
    EXPECT_EQ(received.get(), 0);
    g_object_unref(connection);
  }
}

TEST_F(AssetMediaServerTest, OverlongRequestGetsNoAnswer) {
  EXPECT_EQ(exchange(std::string(kAssetMediaMaxRequest + 10, 'a')).status, "");
}

TEST_F(AssetMediaServerTest, OtherUsersGetNoAnswer) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  EXPECT_EQ(exchange(url_of(folder_ / "in scope.webm"), /*as_user=*/65534).status, "");
}

}  // namespace
}  // namespace framework::gtk
