// The backend's side of the media channel, over a real Unix socket: what a
// media element in the web process gets for each asset URL.
#include "framework/gtk/asset_media_server.h"

#include <gtest/gtest.h>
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

// One client exchange, as the media source element does it.
Answer ask(const std::string& socket_path, const std::string& request) {
  Answer answer;
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
  GSocketConnection* connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  g_object_unref(address);
  g_object_unref(client);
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

class AssetMediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("asset-media-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "in scope.webm") << "video bytes";
    std::ofstream(folder_ / "outside.webm") << "secret";
    scope_.allow_file(folder_ / "in scope.webm");
    scope_.allow_file(folder_ / "gone.webm");
    auto server = AssetMediaServer::reserve();
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    ASSERT_TRUE(server_->start(scope_).has_value());
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(folder_);
  }

  // The service accepts on this thread's main context, as it does on the
  // backend's main loop; the client runs beside it.
  Answer exchange(const std::string& request) {
    auto pending = std::async(std::launch::async, [&] { return ask(server_->socket_path(), request); });
    while (pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, /*may_block=*/FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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

TEST_F(AssetMediaServerTest, OverlongRequestGetsNoAnswer) {
  EXPECT_EQ(exchange(std::string(kAssetMediaMaxRequest + 10, 'a')).status, "");
}

TEST(AssetMediaServerFolderTest, PrivateFolderIsRemoved) {
  std::string folder;
  {
    auto server = AssetMediaServer::reserve();
    ASSERT_TRUE(server.has_value());
    folder = std::filesystem::path((*server)->socket_path()).parent_path();
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace framework::gtk
