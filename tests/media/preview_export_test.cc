#include "media/preview_export.h"

#include <gtest/gtest.h>

#include "media/media_tools_fixture.h"

namespace media {
namespace {

using testing::failure_of;
using testing::make_video;

class PreviewExportTest : public testing::MediaToolsTest {
 protected:
  base::json::object clip(const std::pair<std::string, std::string>& ids, double in, double out, double speed) {
    return {{"libraryId", ids.first}, {"assetId", ids.second}, {"in", in}, {"out", out}, {"speed", speed}};
  }
  // The path is queued as the dialog's answer before the call, because the command asks the dialog
  // for its destination while it runs.
  framework::Reply export_to(const std::filesystem::path& destination, base::json::value clips,
                             const std::string& account = "acct") {
    dialogs().push_paths({destination.string()});
    return call("zor_media_export", {{"account", account}, {"clips", std::move(clips)}});
  }
  // Nothing of an export is left but what the user saved.
  void expect_clean(const std::filesystem::path& out_folder) {
    // The jobs folder may never have been made, for example when validation refuses a request
    // before any job starts, so it is checked only when it exists.
    if (std::filesystem::exists(media_dir() / "jobs")) {
      EXPECT_TRUE(std::filesystem::is_empty(media_dir() / "jobs"));
    }
    // Only the folder's top level is scanned for names with the ".zor-" prefix that temporary
    // results carry.
    for (const auto& entry : std::filesystem::directory_iterator(out_folder)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".zor-")) << entry.path();
    }
  }
};

// Two clips, 5 s at speed 1 and 10 s at speed 2, make a 10-second preview.
TEST_F(PreviewExportTest, RendersJoinsAndSaves) {
  make_video(dir_ / "lib" / "ten.mp4", 10, "10");
  const auto ten = asset("ten.mp4");
  std::filesystem::create_directories(dir_ / "out");
  const auto destination = dir_ / "out" / "preview.mp4";
  auto result = export_to(destination, base::json::array{clip(ten, 0, 5, 1), clip(ten, 0, 10, 2)});
  ASSERT_TRUE(result) << result.error();
  // The expected byte count is read from the saved file, so the reply must describe the file
  // actually written. The duration is 5 s at speed 1 plus 10 s at speed 2, which is 5 s plus 5 s,
  // or 10 s.
  EXPECT_EQ(base::json::write_compact(*result),
            R"({"name":"preview.mp4","duration":10.0,"bytes":)" + std::to_string(std::filesystem::file_size(destination)) +
                R"(,"audio":false,"fps":30,"width":960,"height":540})");
  expect_clean(dir_ / "out");

  // The most recent dialog shown is the save dialog, with its default name and a single MP4
  // filter.
  const auto shown = dialogs().shown().back();
  EXPECT_EQ(shown.kind, framework::DialogKind::kSaveFile);
  EXPECT_EQ(shown.default_name, "ZOR-preview.mp4");
  ASSERT_EQ(shown.filters.size(), 1u);
  EXPECT_EQ(shown.filters[0].name, "MP4");
  EXPECT_EQ(shown.filters[0].extensions, std::vector<std::string>{"mp4"});
}

// Every clip is checked before anything renders. Stand-ins keep the table
// fast: an ffprobe that reports a 130-second video, and an ffmpeg that
// always fails, whose text tells a list that passed validation from one
// that did not.
TEST_F(PreviewExportTest, ValidationTable) {
  platform::testing::write_file(dir_ / "lib" / "long.mp4");
  const auto src = asset("long.mp4");
  const auto tools = dir_ / "tools";
  platform::testing::write_script(tools / "ffprobe", R"(echo '{"streams":[],"format":{"duration":"130.000000"}}')");
  platform::testing::write_script(tools / "ffmpeg", "exit 1");
  const testing::ScopedPath path(tools.string());
  // `passed` is the text that comes back once validation lets a list through to the ffmpeg that
  // always fails. `window` is the text for a bad in/out point, length or speed.
  const std::string passed = "影片無法處理；請檢查影片是否損壞、編碼支援與磁碟空間";
  const std::string window = "入出點、長度或速度不在允許範圍";
  const auto dest = dir_ / "preview.mp4";
  base::json::array hundred, hundred_and_one;
  for (int i = 0; i < 100; ++i) hundred.push_back(clip(src, 0, 1, 1));
  hundred_and_one = hundred;
  hundred_and_one.push_back(clip(src, 0, 1, 1));
  base::json::object string_in = clip(src, 0, 1, 1);
  string_in["in"] = "1";

  // Speeds from 0.25 to 4 inclusive pass. A 120.5 s stretch is refused even at speed 4, while 120
  // s at 0.25 plays for 480 s and passes. Three clips of 100 s at 0.5 play for 600 s and pass, but
  // a further 0.1 s goes over the 10-minute limit.
  struct Case {
    std::string what;
    base::json::value clips;
    std::string answer;
    std::filesystem::path destination;
  } cases[] = {
      {"no clips", base::json::array{}, "預演須有 1–100 個片段", dest},
      {"not a list", base::json::object{}, "預演須有 1–100 個片段", dest},
      {"101 clips", hundred_and_one, "預演須有 1–100 個片段", dest},
      {"100 clips", hundred, passed, dest},
      {"upper-case extension", base::json::array{clip(src, 0, 1, 1)}, "請使用 .mp4 檔名", dir_ / "preview.MP4"},
      {"no extension", base::json::array{clip(src, 0, 1, 1)}, "請使用 .mp4 檔名", dir_ / ".mp4"},
      {"speed 0.25", base::json::array{clip(src, 0, 1, 0.25)}, passed, dest},
      {"speed 4", base::json::array{clip(src, 0, 1, 4)}, passed, dest},
      {"speed 0.2499", base::json::array{clip(src, 0, 1, 0.2499)}, window, dest},
      {"speed 4.01", base::json::array{clip(src, 0, 1, 4.01)}, window, dest},
      {"120.5 s stretch", base::json::array{clip(src, 0, 120.5, 4)}, window, dest},
      {"480 s alone", base::json::array{clip(src, 0, 120, 0.25)}, passed, dest},
      {"600 s", base::json::array{clip(src, 0, 100, 0.5), clip(src, 0, 100, 0.5), clip(src, 0, 100, 0.5)}, passed,
       dest},
      {"over 600 s",
       base::json::array{clip(src, 0, 100, 0.5), clip(src, 0, 100, 0.5), clip(src, 0, 100, 0.5), clip(src, 0, 0.1, 1)},
       "單次預演最多 10 分鐘", dest},
      {"string in", base::json::array{string_in}, "無效的 in", dest},
      {"no library", base::json::array{base::json::object{{"assetId", "x"}}}, "缺少素材庫", dest},
      {"not an object", base::json::array{1}, "缺少素材庫", dest},
      {"no asset", base::json::array{base::json::object{{"libraryId", src.first}}}, "缺少來源素材", dest},
      {"bad second clip", base::json::array{clip(src, 0, 1, 1), clip(src, 2, 1, 1)}, window, dest},
      // A destination without a folder; the job folder made just before is
      // removed all the same.
      {"no folder", base::json::array{clip(src, 0, 1, 1)}, "請選擇輸出目錄", "preview.mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of(export_to(c.destination, c.clips)), c.answer) << c.what;
  }
  // Every case fails, so nothing is ever saved at `dest`.
  EXPECT_FALSE(std::filesystem::exists(dest));
  expect_clean(dir_.path());
}

// Dismissing answers null whatever the account or the slot.
TEST_F(PreviewExportTest, DismissedOrUnusableDestination) {
  state().busy->store(true);
  dialogs().push_dismissed();
  // The slot is busy, the account is invalid and `clips` is not a list, yet a dismissed dialog
  // still answers null. This shows the dialog's answer is handled before any of those checks.
  EXPECT_EQ(*call("zor_media_export", {{"account", "not valid"}, {"clips", 1}}), base::json::value(nullptr));
  // A dialog answer that is a URL rather than a local path is refused.
  dialogs().push(framework::DialogAnswer(
      std::optional<std::vector<framework::DialogItem>>({{framework::DialogItem::Kind::kUrl, "https://x.test/a.mp4"}})));
  EXPECT_EQ(failure_of(call("zor_media_export", {{"account", "acct"}, {"clips", 1}})), "請選擇本機輸出位置");
  dialogs().push(framework::DialogAnswer(std::unexpected(std::string("no display"))));
  EXPECT_EQ(failure_of(call("zor_media_export", {{"account", "acct"}, {"clips", 1}})), "無法選擇輸出位置");
  // The busy flag is still set here, yet an invalid account is reported first. The next call, with
  // a valid account, reaches the busy refusal.
  EXPECT_EQ(failure_of(export_to(dir_ / "p.mp4", 1, "not valid")), "無效的本機帳號分區");
  EXPECT_EQ(failure_of(export_to(dir_ / "p.mp4", 1)), "已有媒體工作進行中，請等待或取消");
}

// A cancel during the third part ends the export; the parts and the job
// folder are removed and the destination is untouched.
TEST_F(PreviewExportTest, CancelledDuringTheThirdPart) {
  make_video(dir_ / "lib" / "clip.mp4", 1);
  const auto src = asset("clip.mp4");
  const auto third = dir_ / "third-started";
  const testing::ScopedPath path(stand_in_ffmpeg(write_whole_output() +
                                                 "case \"$last\" in *part-2.mp4) : > '" +
                                                 third.string() + "'; exec /bin/sleep 30;; esac")
                                     .string());
  // The destination already holds "old", so the test can show that a cancelled export leaves it
  // unchanged.
  platform::testing::write_file(dir_ / "keep.mp4", "old");
  dialogs().push_paths({(dir_ / "keep.mp4").string()});
  // `harness_.start` returns without waiting for the command to finish, which lets the test cancel
  // the export while it is still running.
  auto pending = harness_.start(
      "zor_media_export",
      base::json::value(base::json::object{
          {"account", "acct"},
          {"clips", base::json::array{clip(src, 0, 1, 1), clip(src, 0, 1, 1), clip(src, 0, 1, 1)}}}));
  ASSERT_TRUE(testing::wait_for_file(third));
  // While the export runs, exactly one job folder exists.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(media_dir() / "jobs"), {}), 1);
  EXPECT_TRUE(call("zor_media_cancel", {}));
  // The pending call completes with the cancelled answer, not a render error.
  EXPECT_EQ(failure_of(harness_.wait(pending)), "工作已取消");
  EXPECT_EQ(platform::testing::read_text(dir_ / "keep.mp4"), "old");
  expect_clean(dir_.path());
}

}  // namespace
}  // namespace media
