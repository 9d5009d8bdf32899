#include "media/proxy.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "media/media_tools_fixture.h"
#include "media/tool_runner.h"

namespace media {
namespace {

using testing::failure_of;
using testing::make_video;

TEST(ProxyKey, SixDecimalsDecideTheKey) {
  EXPECT_EQ(proxy_key("L", "A", 1.0000004, 2), proxy_key("L", "A", 1.0000001, 2));
  EXPECT_NE(proxy_key("L", "A", 1.000001, 2), proxy_key("L", "A", 1.0000001, 2));
  EXPECT_EQ(proxy_key("L", "A", 0, 1.5), base::sha256_hex("proxy1:L:A:0.000000:1.500000"));
}

class ProxyTest : public testing::MediaToolsTest {
 protected:
  framework::Reply proxy(const std::pair<std::string, std::string>& ids, double start, double end) {
    return call("zor_media_proxy", {{"account", "acct"},
                                    {"libraryId", ids.first},
                                    {"assetId", ids.second},
                                    {"start", start},
                                    {"end", end}});
  }
  std::filesystem::path cache() { return media_dir() / "cache"; }
};

// A proxy is rendered once, allowed in the asset scope, answered as
// {"path"}, and reused afterwards without ffmpeg, also for a start that
// rounds to the same six decimals.
TEST_F(ProxyTest, RendersOnceAndReuses) {
  make_video(dir_ / "lib" / "clip.mp4", 2);
  const auto clip = asset("clip.mp4");
  auto first = proxy(clip, 1.0000004, 2.0009);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->as_object().size(), 1u);
  const std::filesystem::path path(std::string(first->at("path").as_string()));
  EXPECT_EQ(path, cache() / (proxy_key(clip.first, clip.second, 1.0000004, 2.0009) + ".mp4"));
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_TRUE(harness_.app().asset_scope().is_allowed(path));
  EXPECT_FALSE(std::filesystem::exists(cache() / (path.stem().string() + ".partial.mp4")));

  const testing::ScopedPath only_probe(testing::tool_folder(dir_ / "probe-only", {"ffprobe"}).string());
  auto again = proxy(clip, 1.0000001, 2.0009);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  // A new stretch needs ffmpeg, after a probe that still works.
  EXPECT_EQ(failure_of(proxy(clip, 0, 1)), "找不到 ffmpeg。請先安裝 FFmpeg；仍可使用素材清單與人工交付單。");
}

TEST_F(ProxyTest, WindowOutsideTheSource) {
  make_video(dir_ / "lib" / "clip.mp4", 2);
  const auto clip = asset("clip.mp4");
  for (const auto& [start, end] : std::vector<std::pair<double, double>>{{0, 2.002}, {1, 1}, {-0.5, 1}, {1.5, 1}}) {
    EXPECT_EQ(failure_of(proxy(clip, start, end)), "入出點、長度或速度不在允許範圍") << start << " " << end;
  }
  EXPECT_FALSE(std::filesystem::exists(cache()));
}

// A source whose sound runs on after its video: a stretch into the part
// without video renders only the frames there are, and that proxy is
// answered; a stretch with no video at all gives none.
TEST_F(ProxyTest, StretchPastTheEndOfTheVideo) {
  testing::make_clip(dir_ / "lib" / "clip.mp4",
                     "-f lavfi -i testsrc=size=160x90:rate=30:duration=2 -f lavfi -i sine=duration=3",
                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
  const auto clip = asset("clip.mp4");
  auto made = proxy(clip, 1.5, 3);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(testing::decoded_frames(std::string(made->at("path").as_string())), 15u);
  EXPECT_EQ(failure_of(proxy(clip, 2.5, 3)), kNoVideoInStretchText);
}

// Over 1 GiB no new proxy is made; a finished one is still answered.
TEST_F(ProxyTest, CacheLimit) {
  make_video(dir_ / "lib" / "clip.mp4", 1);
  const auto clip = asset("clip.mp4");
  ASSERT_TRUE(proxy(clip, 0, 0.5));
  std::filesystem::create_directories(cache() / "by-hand");
  std::filesystem::resize_file(platform::testing::write_file(cache() / "big.bin", ""), kPreviewCacheLimit);
  std::filesystem::resize_file(cache() / "stdout.log", 0);
  std::filesystem::resize_file(cache() / "stderr.log", 0);
  const auto proxy_bytes = std::filesystem::file_size(cache() / (proxy_key(clip.first, clip.second, 0, 0.5) + ".mp4"));
  // Exactly at the limit a new proxy is still admitted.
  std::filesystem::resize_file(cache() / "big.bin", kPreviewCacheLimit - proxy_bytes);
  ASSERT_TRUE(proxy(clip, 0, 0.25));
  EXPECT_EQ(failure_of(proxy(clip, 0.25, 0.5)), "預覽快取已超過 1 GiB，請先在素材庫清除預覽快取");
  EXPECT_TRUE(proxy(clip, 0, 0.5));
}

// A cancel during the render stops ffmpeg and leaves no partial file.
TEST_F(ProxyTest, CancelledRender) {
  make_video(dir_ / "lib" / "clip.mp4", 1);
  const auto clip = asset("clip.mp4");
  const testing::ScopedPath path(blocking_ffmpeg().string());
  auto pending = harness_.start("zor_media_proxy", base::json::value(base::json::object{{"account", "acct"},
                                                                                        {"libraryId", clip.first},
                                                                                        {"assetId", clip.second},
                                                                                        {"start", 0},
                                                                                        {"end", 1}}));
  ASSERT_TRUE(testing::wait_for_file(started()));
  const auto key = proxy_key(clip.first, clip.second, 0, 1);
  EXPECT_TRUE(std::filesystem::exists(cache() / (key + ".partial.mp4")));
  EXPECT_TRUE(call("zor_media_cancel", {}));
  EXPECT_EQ(failure_of(harness_.wait(pending)), "工作已取消");
  EXPECT_FALSE(std::filesystem::exists(cache() / (key + ".partial.mp4")));
  EXPECT_FALSE(std::filesystem::exists(cache() / (key + ".mp4")));
}

}  // namespace
}  // namespace media
