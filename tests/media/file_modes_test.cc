// What the media commands leave on disk is private to the user, whatever
// the umask, and a saved preview keeps the mode of the file it replaces.
#include <gtest/gtest.h>

#include "media/media_tools_fixture.h"

namespace media {
namespace {

using platform::testing::mode_of;

class FileModesTest : public testing::MediaToolsTest {
 protected:
  // Stand-in tools: an ffprobe that reports a 10-second video, and an
  // ffmpeg that leaves a whole output file and notes the mode of the folder
  // it writes into; when it joins a preview it also notes the modes of the
  // files in the job folder ("job-file-modes").
  void stand_in_tools() {
    const auto tools = dir_ / "tools";
    platform::testing::write_script(
        tools / "ffprobe", R"(echo '{"streams":[{"width":160,"height":90}],"format":{"duration":"10.0"}}')");
    platform::testing::write_script(
        tools / "ffmpeg",
        write_whole_output() + "/usr/bin/stat -c %a \"${last%/*}\" >> '" + (dir_ / "folder-modes").string() +
            "'\nfor arg; do [ \"$previous\" = -i ] && input=\"$arg\"; previous=\"$arg\"; done\n"
            "case \"$input\" in */parts.txt) /usr/bin/stat -c '%n %a' \"${input%/*}\"/* >> '" +
            (dir_ / "job-file-modes").string() + "';; esac");
    path_.emplace(tools.string());
  }
  // Exports the first second of `clip` to `destination`.
  framework::Reply export_one_clip(const std::filesystem::path& destination,
                                   const std::pair<std::string, std::string>& clip) {
    dialogs().push_paths({destination.string()});
    base::json::object one{{"libraryId", clip.first}, {"assetId", clip.second}, {"in", 0}, {"out", 1}, {"speed", 1}};
    return call("zor_media_export", {{"account", "acct"}, {"clips", base::json::array{one}}});
  }
  std::optional<testing::ScopedPath> path_;
};

// Under umask 000 every folder of the account (the media root, the
// partition, media-v1, probe, cache, a preview export's job folder) is
// made 0700.
TEST_F(FileModesTest, AccountFoldersArePrivateWhateverTheUmask) {
  platform::testing::write_file(dir_ / "lib" / "clip.mp4");
  stand_in_tools();
  const mode_t old_mask = ::umask(0);
  const auto clip = asset("clip.mp4");
  auto proxy = call("zor_media_proxy", {{"account", "acct"},
                                        {"libraryId", clip.first},
                                        {"assetId", clip.second},
                                        {"start", 0},
                                        {"end", 1}});
  auto exported = export_one_clip(dir_ / "preview.mp4", clip);
  ::umask(old_mask);
  ASSERT_TRUE(proxy) << proxy.error();
  ASSERT_TRUE(exported) << exported.error();
  const auto partition = media_dir().parent_path();
  for (const auto& folder : {root(), partition, media_dir(), media_dir() / "probe", media_dir() / "cache",
                             media_dir() / "jobs"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  // The proxy's folder, then the export's job folder (for its one part).
  const std::string modes = platform::testing::read_text(dir_ / "folder-modes");
  EXPECT_TRUE(modes.starts_with("700\n700\n")) << modes;
}

// Every file the media commands create in the data folder is 0600 whatever
// the umask: the grant file, the tool logs, the parts list, and the proxy,
// strip and preview parts that ffmpeg itself creates with the umask's mode.
TEST_F(FileModesTest, AccountFilesArePrivateWhateverTheUmask) {
  platform::testing::write_file(dir_ / "lib" / "clip.mp4");
  stand_in_tools();
  for (const mode_t mask : {0000, 0002, 0022, 0077}) {
    SCOPED_TRACE(mask);
    // An account of its own for each umask: everything is created anew.
    const std::string account = "acct" + std::to_string(mask);
    const mode_t old_mask = ::umask(mask);
    const auto listing = grant(dir_ / "lib", "folder", account);
    const base::json::object ids{{"account", account},
                                 {"libraryId", listing.at("id")},
                                 {"assetId", listing.at("assets").at(0).at("id")}};
    auto with = [&](base::json::object extra) {
      for (const auto& member : ids) extra[member.key()] = member.value();
      return extra;
    };
    auto proxy = call("zor_media_proxy", with({{"start", 0}, {"end", 1}}));
    auto strip = call("zor_local_material", with({{"visual", true}}));
    std::filesystem::remove(dir_ / "job-file-modes");
    dialogs().push_paths({(dir_ / "preview.mp4").string()});
    auto exported = call("zor_media_export",
                         {{"account", account}, {"clips", base::json::array{with({{"in", 0}, {"out", 1}, {"speed", 1}})}}});
    ::umask(old_mask);
    ASSERT_TRUE(proxy) << proxy.error();
    ASSERT_TRUE(strip) << strip.error();
    ASSERT_TRUE(exported) << exported.error();
    // The part, the list and the logs of the parts' render, as the join
    // found them.
    const std::string job_files = platform::testing::read_text(dir_ / "job-file-modes");
    for (const char* name : {"/part-0.mp4 600\n", "/parts.txt 600\n", "/stdout.log 600\n", "/stderr.log 600\n"}) {
      EXPECT_NE(job_files.find(name), std::string::npos) << name << " in " << job_files;
    }
    std::vector<std::filesystem::path> files = {media_dir(account) / "grants.json"};
    for (const char* folder : {"cache", "probe"}) {
      for (const auto& entry : std::filesystem::directory_iterator(media_dir(account) / folder)) {
        files.push_back(entry.path());
      }
    }
    // The grant file, two folders of logs, the proxy and the strip.
    EXPECT_EQ(files.size(), 7u);
    for (const auto& file : files) EXPECT_EQ(mode_of(file), 0600u) << file;
  }
}

// A preview saved over an existing file keeps that file's mode: a private
// file stays private.
TEST_F(FileModesTest, SavedPreviewKeepsTheReplacedFilesMode) {
  platform::testing::write_file(dir_ / "lib" / "clip.mp4");
  stand_in_tools();
  const auto clip = asset("clip.mp4");
  for (const unsigned mode : {0600u, 0640u}) {
    const auto destination = platform::testing::write_file(dir_ / "out" / "preview.mp4", "old");
    ASSERT_EQ(::chmod(destination.c_str(), mode), 0);
    auto exported = export_one_clip(destination, clip);
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(testing::decoded_frames(destination), 30u);
    EXPECT_EQ(mode_of(destination), mode);
  }
}

}  // namespace
}  // namespace media
