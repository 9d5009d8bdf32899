#include "media/probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "media/media_tools_fixture.h"
#include "media/tool_runner.h"

namespace media {
namespace {

using platform::testing::write_file;
using testing::failure_of;
using testing::make_clip;
using testing::make_video;
using testing::MediaCommandTest;

TEST(FrameRate, SplitsAndParses) {
  EXPECT_NEAR(*parse_frame_rate(*split_frame_rate("30000/1001")), 29.97, 0.001);
  EXPECT_EQ(*parse_frame_rate(*split_frame_rate("25/1")), 25);
  EXPECT_TRUE(std::isnan(*parse_frame_rate(*split_frame_rate("0/0"))));
  EXPECT_EQ(split_frame_rate("30"), std::nullopt);
  EXPECT_EQ(split_frame_rate("1/2/3")->second, "2/3");
  EXPECT_EQ(parse_frame_rate({"x", "1"}), std::nullopt);
}

TEST(ParseDecimal, TakesWholeDecimalTextsOnly) {
  const std::pair<const char*, double> good[] = {{"2.000000", 2}, {"+1.5", 1.5}, {"-3", -3}, {".5", 0.5},
                                                 {"1.", 1},       {"1e3", 1000}, {"0", 0},   {"1e-400", 0}};
  for (const auto& [text, value] : good) EXPECT_EQ(parse_decimal(text), value) << text;
  EXPECT_TRUE(std::isinf(*parse_decimal("inf")));
  EXPECT_TRUE(std::isinf(*parse_decimal("1e400")));
  EXPECT_TRUE(std::isnan(*parse_decimal("nan")));
  for (const char* bad : {"", " 1", "1 ", "1,5", "0x10", "+-1", "++1", "N/A", "1e"}) {
    EXPECT_EQ(parse_decimal(bad), std::nullopt) << bad;
  }
}

TEST(ClockTime, ReadsMatroskaDurationTags) {
  const std::pair<const char*, double> good[] = {
      {"00:00:05.007000000", 5.007}, {"00:00:15.000000000", 15}, {"01:02:03.5", 3723.5}, {"123:00:00", 442800},
      {"0:00:01.25", 1.25}};
  for (const auto& [text, value] : good) EXPECT_NEAR(parse_clock_time(text).value_or(-1), value, 1e-9) << text;
  for (const char* bad : {"", "5.007", "00:05.007", "00:60:00", "00:00:60.0", "00:0:05", "00:00:5.0", "-1:00:00",
                          "00:00:05.", "00:00:05.x", "00:00:05.0 ", "N/A", ":00:00"}) {
    EXPECT_EQ(parse_clock_time(bad), std::nullopt) << bad;
  }
}

// The PacketEnd of a whole listing, a line at a time.
std::optional<double> last_packet_end(std::string_view listing) {
  PacketEnd end;
  while (!listing.empty()) {
    const std::size_t line_end = std::min(listing.find('\n'), listing.size());
    end.add(listing.substr(0, line_end));
    listing.remove_prefix(std::min(line_end + 1, listing.size()));
  }
  return end.end();
}

// The end of the latest packet, whatever order the packets come in (B-frames
// come before the frames they follow); lines without a time count for
// nothing, a packet without a length ends where it starts.
TEST(LastPacketEnd, LatestPtsPlusItsLength) {
  EXPECT_NEAR(*last_packet_end("0.000000,0.033000\n0.100000,0.033000\n0.066000,0.033000\n"), 0.133, 1e-9);
  EXPECT_NEAR(*last_packet_end("N/A,0.033\n4.5,N/A\r\n4.4,0.2"), 4.6, 1e-9);
  EXPECT_NEAR(*last_packet_end("12.0"), 12.0, 1e-9);
  EXPECT_EQ(last_packet_end(""), std::nullopt);
  EXPECT_EQ(last_packet_end("N/A,N/A\nnan,1\n"), std::nullopt);
}

TEST(VideoInPoint, StartsNoEarlierThanThePicture) {
  ProbeResult probe;
  probe.video_start = 0.5;
  EXPECT_EQ(probe.video_in_point(0, 2), 0.5);
  EXPECT_EQ(probe.video_in_point(1, 2), 1.0);
  EXPECT_EQ(probe.video_in_point(0, 0.5), std::nullopt);
  EXPECT_EQ(probe.video_in_point(0.2, 0.4), std::nullopt);
  probe.video_end = 1.0;  // past the stated end the render decides
  EXPECT_EQ(probe.video_in_point(1.5, 2), 1.5);
}

class ProbeTest : public testing::MediaToolsTest {
 protected:
  framework::Reply probe(const std::pair<std::string, std::string>& ids) {
    return call("zor_media_probe", {{"account", "acct"}, {"libraryId", ids.first}, {"assetId", ids.second}});
  }
};

TEST_F(ProbeTest, VideoAudioOnlyAndNtscRates) {
  make_video(dir_ / "lib" / "clip.mp4", 2);
  make_video(dir_ / "lib" / "ntsc.mp4", 1, "30000/1001");
  make_clip(dir_ / "lib" / "voice.mp4", "-f lavfi -i sine=duration=1.5", "-c:a aac");

  auto clip = probe(asset("clip.mp4"));
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(base::json::write_compact(*clip), R"({"duration":2.0,"fps":30.0,"width":160,"height":90})");
  EXPECT_TRUE(std::filesystem::exists(media_dir() / "probe" / "stdout.log"));

  auto ntsc = probe(asset("ntsc.mp4"));
  ASSERT_TRUE(ntsc) << ntsc.error();
  EXPECT_NEAR(ntsc->at("fps").as_double(), 29.97, 0.001);

  auto voice = probe(asset("voice.mp4"));
  ASSERT_TRUE(voice) << voice.error();
  EXPECT_GT(voice->at("duration").as_double(), 1.4);
  EXPECT_EQ(voice->at("fps"), base::json::value(30.0));
  EXPECT_TRUE(voice->at("width").is_null());
  EXPECT_TRUE(voice->at("height").is_null());
}

// A recording written to a pipe names no duration anywhere; its length is
// where its last frame ends.
TEST_F(ProbeTest, RecordingWithoutADuration) {
  const auto path = dir_ / "lib" / "piped.webm";
  std::filesystem::create_directories(path.parent_path());
  const std::string command = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x90:rate=30:duration=2 -c:v libvpx "
                              "-b:v 200k -f webm - </dev/null | cat > " + testing::shell_quoted(path.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto piped = probe(asset("piped.webm"));
  ASSERT_TRUE(piped) << piped.error();
  EXPECT_NEAR(piped->at("duration").as_double(), 2.0, 0.002);
  EXPECT_EQ(piped->at("width"), base::json::value(160));
}

// Where a recording without a duration cannot be read from near its end
// (the seek fails, or lists nothing), every packet is listed, however long
// the listing: here an hour at 30 frames a second, far past the limit of a
// kept output. The stand-in ffprobe answers as the real one does.
TEST_F(ProbeTest, RecordingThatCannotSeekIsListedWhole) {
  write_file(dir_ / "lib" / "call.webm", "recording");
  const auto call_ids = asset("call.webm");
  for (const char* seek : {"exit 1", "exit 0"}) {
    const auto tools = dir_ / "tools";
    platform::testing::write_script(
        tools / "ffprobe",
        std::string("case \"$*\" in\n"
                    "  *json*) echo '{\"streams\":[{\"width\":160,\"height\":90,\"avg_frame_rate\":\"30/1\"}],"
                    "\"format\":{\"start_time\":\"0.000000\"}}';;\n"
                    "  *read_intervals*) ") +
            seek +
            ";;\n"
            "  *) /usr/bin/awk 'BEGIN { for (i = 0; i < 108000; i++) printf \"%.6f,0.033333\\n\", i / 30 }';;\n"
            "esac\n");
    const testing::ScopedPath path(tools.string());
    auto probed = probe(call_ids);
    ASSERT_TRUE(probed) << seek << ": " << probed.error();
    EXPECT_NEAR(probed->at("duration").as_double(), 3600, 1e-3) << seek;
    EXPECT_GT(std::filesystem::file_size(media_dir() / "probe" / "stdout.log"), kMaxToolOutput);
  }
}

// A file that names its length but not where its video ends probes as
// before when its packets cannot be listed: the listing only adds that end.
TEST_F(ProbeTest, StatedLengthStandsWhenThePacketsDoNotList) {
  write_file(dir_ / "lib" / "talk.mkv", "recording");
  const auto talk = asset("talk.mkv");
  const auto tools = dir_ / "tools";
  platform::testing::write_script(
      tools / "ffprobe",
      "case \"$*\" in *json*) echo '{\"streams\":[{\"width\":160,\"height\":90}],"
      "\"format\":{\"duration\":\"12.500000\"}}';; *) exit 1;; esac\n");
  const testing::ScopedPath path(tools.string());
  auto probed = probe(talk);
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ(base::json::write_compact(*probed), R"({"duration":12.5,"fps":30.0,"width":160,"height":90})");
}

TEST_F(ProbeTest, FilesThatAreNoVideo) {
  write_file(dir_ / "lib" / "broken.mp4", "not a video");
  EXPECT_EQ(failure_of(probe(asset("broken.mp4"))), "影片無法處理；請檢查影片是否損壞、編碼支援與磁碟空間");
}

// A listed asset must still be the file that was listed, inside its grant.
TEST_F(ProbeTest, SourceResolution) {
  write_file(dir_ / "lib" / "a.mp4", "aaaa");
  write_file(dir_ / "lib" / "gone.mp4", "bbbb");
  write_file(dir_ / "lib" / "moved.mp4", "cccc");
  write_file(dir_ / "elsewhere" / "x.mp4");
  const auto a = asset("a.mp4");
  const auto gone = asset("gone.mp4");
  const auto moved = asset("moved.mp4");

  std::string upper = a.second;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(failure_of(probe({a.first, upper})), "來源已移動或內容變更，請重新連結並重審");
  EXPECT_EQ(failure_of(probe({"unknown-library", a.second})), "此裝置未授權這個素材庫，請重新選擇資料夾");

  std::filesystem::remove(dir_ / "lib" / "gone.mp4");
  EXPECT_EQ(failure_of(probe(gone)), "來源離線，請重新連結");

  write_file(dir_ / "lib" / "a.mp4", "aaaaa");
  EXPECT_EQ(failure_of(probe(a)), "原片已變更，請重新整理素材庫及審核時序");
  list(a.first);  // the old entry stays in the index
  EXPECT_EQ(failure_of(probe(a)), "原片已變更，請重新整理素材庫及審核時序");

  // Relinked to another folder: the old folder's files are out of scope.
  dialogs().push_paths({(dir_ / "elsewhere").string()});
  ASSERT_TRUE(call("zor_media_pick", {{"account", "acct"}, {"kind", "folder"}, {"replaceId", moved.first}}));
  EXPECT_EQ(failure_of(probe(moved)), "來源超出授權範圍");
}

// After a restart the index is empty: the library is listed once and an
// unchanged file's id resolves again; a deleted file's id no longer does.
TEST_F(ProbeTest, IdsFromBeforeARestart) {
  make_video(dir_ / "lib" / "clip.mp4", 1);
  write_file(dir_ / "lib" / "old.mp4");
  const auto clip = asset("clip.mp4");
  const auto old = asset("old.mp4");
  std::filesystem::remove(dir_ / "lib" / "old.mp4");

  framework::AppBuilder restarted = builder();
  framework::testing::Harness again(std::move(restarted), context());
  again.ready();
  auto answer = again.call("zor_media_probe", base::json::object{{"account", "acct"}, {"libraryId", clip.first},
                                                                 {"assetId", clip.second}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(failure_of(again.call("zor_media_probe", base::json::object{{"account", "acct"},
                                                                        {"libraryId", old.first},
                                                                        {"assetId", old.second}})),
            "來源已移動或內容變更，請重新連結並重審");
}

TEST_F(ProbeTest, MissingProbeProgram) {
  make_video(dir_ / "lib" / "clip.mp4", 1);
  const auto clip = asset("clip.mp4");
  const testing::ScopedPath path(testing::tool_folder(dir_ / "tools", {"ffmpeg"}).string());
  EXPECT_EQ(failure_of(probe(clip)), "找不到 ffprobe。請先安裝 FFmpeg；仍可使用素材清單與人工交付單。");
}

// A cancel request during the probe stops ffprobe.
TEST_F(ProbeTest, CancelledProbe) {
  make_video(dir_ / "lib" / "clip.mp4", 1);
  const auto clip = asset("clip.mp4");
  const auto tools = dir_ / "tools";
  platform::testing::write_script(tools / "ffprobe", "/usr/bin/touch '" + (dir_ / "started").string() + "'; exec /bin/sleep 30");
  const testing::ScopedPath path(tools.string());
  auto pending = harness_.start("zor_media_probe", base::json::value(base::json::object{
                                                       {"account", "acct"}, {"libraryId", clip.first},
                                                       {"assetId", clip.second}}));
  ASSERT_TRUE(testing::wait_for_file(dir_ / "started"));
  EXPECT_TRUE(call("zor_media_cancel", {}));
  EXPECT_EQ(failure_of(harness_.wait(pending)), "工作已取消");
}

// A listed file replaced by a named pipe of the same size and time is
// refused before ffprobe opens it (which would wait on the pipe until its
// time limit, holding the job slot); the slot is free at once.
TEST_F(ProbeTest, NamedPipeInPlaceOfAListedFile) {
  write_file(dir_ / "lib" / "clip.mp4", "");
  const auto clip = asset("clip.mp4");
  replace_with_pipe(dir_ / "lib" / "clip.mp4");

  auto answer = call_promptly("zor_media_probe", {{"account", "acct"}, {"libraryId", clip.first}, {"assetId", clip.second}});
  EXPECT_EQ(failure_of(answer), "No such device or address (os error 6)");
  EXPECT_FALSE(state().busy->load());
}

}  // namespace
}  // namespace media
