// File and folder names that are not UTF-8 (Latin-1 names are common on
// Linux) go to the media tools as their bytes, so they still name their
// files; only what the page sees is text with U+FFFD.
#include <gtest/gtest.h>

#include "media/media_tools_fixture.h"

namespace media {
namespace {

using testing::make_video;

class NamesNotTextTest : public testing::MediaToolsTest {
 protected:
  base::json::object ids_of(const std::pair<std::string, std::string>& ids) {
    return {{"account", "acct"}, {"libraryId", ids.first}, {"assetId", ids.second}};
  }
};

// Probe, proxy, material and preview export with real ffmpeg on the file
// "bad\xff.mp4" and on a file in the folder "vid\xe9os", exporting into a
// folder of that name too.
TEST_F(NamesNotTextTest, ToolsWorkOnTheRawNames) {
  make_video(dir_ / "lib" / "bad\xff.mp4", 2);
  make_video(dir_ / "lib" / "vid\xe9os" / "clip.mp4", 2);
  const auto bad = asset("bad\xef\xbf\xbd.mp4");
  const auto clip = asset("clip.mp4");

  for (const auto& ids : {bad, clip}) {
    auto probed = call("zor_media_probe", ids_of(ids));
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->at("duration"), base::json::value(2.0));
  }

  auto args = ids_of(bad);
  args["start"] = 0;
  args["end"] = 1;
  auto proxy = call("zor_media_proxy", args);
  ASSERT_TRUE(proxy) << proxy.error();
  EXPECT_GT(std::filesystem::file_size(std::string(proxy->at("path").as_string())), 0u);

  args = ids_of(bad);
  args["visual"] = true;
  auto material = call("zor_local_material", args);
  ASSERT_TRUE(material) << material.error();
  EXPECT_EQ(material->at("inlineData").at("mimeType"), base::json::value("image/jpeg"));
  EXPECT_EQ(material->at("info").at("name"), base::json::value("bad\xef\xbf\xbd.mp4"));

  const auto out_folder = dir_ / "vid\xe9os";
  std::filesystem::create_directories(out_folder);
  const auto destination = out_folder / "preview.mp4";
  // Chosen through a dialog that answers a file URL, as a desktop portal
  // does: its escaped byte comes back as the byte.
  dialogs().push(framework::DialogAnswer(std::optional<std::vector<framework::DialogItem>>(
      {{framework::DialogItem::Kind::kUrl, "file://" + dir_.path().string() + "/vid%E9os/preview.mp4"}})));
  auto clips = base::json::array{
      base::json::object{{"libraryId", bad.first}, {"assetId", bad.second}, {"in", 0}, {"out", 1}, {"speed", 1}},
      base::json::object{{"libraryId", clip.first}, {"assetId", clip.second}, {"in", 0}, {"out", 1}, {"speed", 1}},
  };
  auto exported = call("zor_media_export", {{"account", "acct"}, {"clips", clips}});
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(exported->at("name"), base::json::value("preview.mp4"));
  EXPECT_EQ(exported->at("bytes"), base::json::value(std::filesystem::file_size(destination)));
}

}  // namespace
}  // namespace media
