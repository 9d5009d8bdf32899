// Which file a request of the app or asset scheme may name.
#include <gtest/gtest.h>

#include "framework/gtk/app_protocol.h"
#include "framework/gtk/asset_protocol.h"
#include "framework/gtk/mime_types.h"

namespace framework::gtk {
namespace {

// `file` null: the path must be refused.
void expect_path(const std::optional<std::filesystem::path>& path, const char* file) {
  if (file == nullptr) {
    EXPECT_FALSE(path.has_value()) << *path;
  } else {
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->string(), file);
  }
}

TEST(AppFilePathTest, MapsPathsIntoTheFrontEndFolder) {
  const std::filesystem::path root = "/srv/front";
  const struct {
    const char* url_path;
    const char* file;  // null: refused
  } cases[] = {
      {"", "/srv/front/index.html"},
      {"/", "/srv/front/index.html"},
      {"/index.html", "/srv/front/index.html"},
      {"/assets/app-1f2e.js", "/srv/front/assets/app-1f2e.js"},
      {"/assets/a%20b.css", "/srv/front/assets/a b.css"},
      {"/%E4%B8%AD.png", "/srv/front/\xE4\xB8\xAD.png"},
      // Nothing may leave the folder or name something other than a file path.
      {"/%2e%2e/etc/passwd", nullptr},
      {"/assets/%2E%2E/%2E%2E/secret", nullptr},
      {"/./index.html", nullptr},
      {"/a%2Fb", nullptr},
      {"/a%00b", nullptr},
      {"/%zz", nullptr},
      {"/assets/", nullptr},
      {"//etc/passwd", nullptr},
      {"index.html", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url_path);
    expect_path(app_file_path(root, c.url_path), c.file);
  }
}

TEST(AssetFilePathTest, TakesTheEncodedAbsolutePathOnLocalhost) {
  const struct {
    const char* url;
    const char* file;  // null: refused
  } cases[] = {
      {"asset://localhost/%2Ftmp%2Fclip.mp4", "/tmp/clip.mp4"},
      {"asset://localhost/%2Fhome%2Fu%2F%E4%B8%AD%20x.webm", "/home/u/\xE4\xB8\xAD x.webm"},
      {"asset://localhost//tmp/clip.mp4", "/tmp/clip.mp4"},
      {"asset://localhost/%2Ftmp%2F%2Fa%2F%2F%2Fclip.mp4", "/tmp/a/clip.mp4"},
      {"asset://localhost/%2Ftmp%2F..clip.mp4", "/tmp/..clip.mp4"},
      {"asset://localhost/%2Ftmp%2F.hidden", "/tmp/.hidden"},
      {"asset://localhost/tmp/clip.mp4", nullptr},
      {"asset://other/%2Ftmp%2Fclip.mp4", nullptr},
      {"asset://localhost:8080/%2Ftmp%2Fclip.mp4", nullptr},
      {"asset://user@localhost/%2Ftmp%2Fclip.mp4", nullptr},
      {"asset://:secret@localhost/%2Ftmp%2Fclip.mp4", nullptr},
      {"asset://user:secret@localhost/%2Ftmp%2Fclip.mp4", nullptr},
      {"asset://localhost/%2Ftmp%00.mp4", nullptr},
      // Dot segments that decoding brings back are refused, not folded.
      {"asset://localhost/%2Ftmp%2Fsub%2F..%2Fclip.mp4", nullptr},
      {"asset://localhost/%2Ftmp%2Fsub%2F%2E%2E%2Fclip.mp4", nullptr},
      {"asset://localhost/%2Ftmp%2F.%2Fclip.mp4", nullptr},
      {"asset://localhost/%2Ftmp%2Fsub%2F..", nullptr},
      {"asset://localhost/%2F..%2Ftmp%2Fclip.mp4", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = base::Url::parse(c.url);
    ASSERT_TRUE(url.has_value());
    expect_path(asset_file_path(*url), c.file);
  }
}

TEST(MimeTypeTest, ByExtensionWithoutLetterCase) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"/x/app.JS", "text/javascript; charset=utf-8"},
      {"chunk.mjs", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"font.woff2", "font/woff2"},
      {"proxy.mp4", "video/mp4"},
      {"clip.webm", "video/webm"},
      {"icon.svg", "image/svg+xml"},
      {"module.wasm", "application/wasm"},
      {"README", "application/octet-stream"},
      {"archive.", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace framework::gtk
