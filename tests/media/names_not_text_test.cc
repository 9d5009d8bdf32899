// File and folder names that are not UTF-8 (Latin-1 names are common on
// Linux) go to the media tools as their bytes, so they still name their
// files; only what the page sees is text with U+FFFD.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/sha256.h"
#include "media/media_tools_fixture.h"
#include "media/source.h"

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

// "\xe9.txt" and "\xe8.txt" both read "\ufffd.txt"; with the same size and
// time they are still two files: each gets its own id, hashed from its
// bytes, and each id reads and resolves its own file.
TEST_F(NamesNotTextTest, NamesThatReadAlikeKeepTheirOwnIds) {
  const std::filesystem::path files[] = {
      platform::testing::write_file(dir_ / "lib" / "\xe8.txt", "grave"),
      platform::testing::write_file(dir_ / "lib" / "\xe9.txt", "acute"),
  };
  const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  for (const auto& file : files) ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  const auto listing = grant(dir_ / "lib");
  const std::string library(listing.at("id").as_string());
  const auto& assets = listing.at("assets").as_array();
  ASSERT_EQ(assets.size(), 2u);
  const std::string ids[] = {std::string(assets[0].at("id").as_string()), std::string(assets[1].at("id").as_string())};
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[0], base::sha256_hex(library + ":\xe8.txt:5:1700000000000"));
  EXPECT_EQ(ids[1], base::sha256_hex(library + ":\xe9.txt:5:1700000000000"));
  const char* contents[] = {"grave", "acute"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(assets[i].at("name"), base::json::value("\xef\xbf\xbd.txt"));
    auto read = call("zor_local_material",
                     {{"account", "acct"}, {"libraryId", library}, {"assetId", ids[i]}, {"visual", false}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->at("text"), base::json::value(contents[i]));
  }

  // Resolving either id, in a fresh index too, leads to its own file.
  auto media = load_account_media(dir_ / "account");
  ASSERT_TRUE(media) << media.error();
  ASSERT_TRUE(register_grant(*media, dir_ / "lib", /*file=*/false, std::nullopt));
  for (int i = 0; i < 2; ++i) {
    auto source = resolve_source(*media, library, ids[i]);
    ASSERT_TRUE(source) << source.error();
    EXPECT_TRUE(std::filesystem::equivalent(source->path, files[i])) << source->path;
  }
}

}  // namespace
}  // namespace media
