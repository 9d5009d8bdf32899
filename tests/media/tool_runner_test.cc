#include "media/tool_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "media/tools.h"
#include "platform/special_files.h"
#include "platform/temp_dir.h"

namespace media {
namespace {

using platform::testing::read_text;
using platform::testing::TempDir;
using platform::testing::write_script;

class ToolRunnerTest : public ::testing::Test {
 protected:
  std::expected<std::string, std::string> run(const std::string& script, std::uint64_t limit = 10) {
    // The tool works in dir_, so the files it makes land there.
    return run_media_tool(write_script(dir_ / "tool", "cd '" + dir_.path().string() + "' || exit 9\n" + script),
                          {"first arg", "it's"}, dir_.path(), cancel_, limit);
  }
  TempDir dir_;
  std::atomic<bool> cancel_{false};
};

TEST_F(ToolRunnerTest, AnswersStandardOutputAndKeepsTheLogs) {
  auto out = run("printf '%s|' \"$@\"; echo oops >&2; if read x; then echo stdin-was-not-empty; fi");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "first arg|it's|");
  EXPECT_EQ(read_text(dir_ / "stdout.log"), "first arg|it's|");
  EXPECT_EQ(read_text(dir_ / "stderr.log"), "oops\n");
  // The next run overwrites both.
  ASSERT_TRUE(run("true"));
  EXPECT_EQ(read_text(dir_ / "stdout.log"), "");
  EXPECT_EQ(read_text(dir_ / "stderr.log"), "");
}

// Exactly 1 MiB of output is accepted, one byte more is refused.
TEST_F(ToolRunnerTest, OutputLimit) {
  auto exact = run("head -c 1048576 /dev/zero");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 1'048'576u);
  EXPECT_EQ(run("head -c 1048577 /dev/zero").error(), "媒體資訊過大");
}

// An output of any length is handed over a line at a time, far past the
// limit of a kept output; a line too long to be one the caller reads is
// skipped, and the last line needs no line feed. A failed run hands over
// nothing.
TEST_F(ToolRunnerTest, LinesOfAnyLength) {
  const auto tool = write_script(dir_ / "tool", "seq 1 400000\nhead -c 5000 /dev/zero | tr '\\0' x\necho\n"
                                               "printf 'last'\n[ \"$1\" = fail ] && exit 1\nexit 0\n");
  std::uint64_t lines = 0, sum = 0;
  std::string last;
  const auto count = [&](std::string_view line) {
    ++lines;
    last = line;
    std::uint64_t number = 0;
    for (const char c : line) number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (line != "last") sum += number;
  };
  ASSERT_TRUE(run_media_tool_lines(tool, {}, dir_.path(), cancel_, 30, count));
  EXPECT_GT(std::filesystem::file_size(dir_ / "stdout.log"), 2 * kMaxToolOutput);
  EXPECT_EQ(lines, 400'001u);
  EXPECT_EQ(sum, 400'000ull * 400'001 / 2);
  EXPECT_EQ(last, "last");

  lines = 0;
  EXPECT_EQ(run_media_tool_lines(tool, {"fail"}, dir_.path(), cancel_, 30, count).error(),
            "影片無法處理；請檢查影片是否損壞、編碼支援與磁碟空間");
  EXPECT_EQ(lines, 0u);
}

TEST_F(ToolRunnerTest, NonZeroExitIsAFailureWhateverTheOutput) {
  EXPECT_EQ(run("echo '{}'; exit 1").error(), "影片無法處理；請檢查影片是否損壞、編碼支援與磁碟空間");
  EXPECT_EQ(run("kill -9 $$").error(), "影片無法處理；請檢查影片是否損壞、編碼支援與磁碟空間");
}

// A set cancel flag starts nothing and touches no log.
TEST_F(ToolRunnerTest, CancelledBeforeTheStart) {
  cancel_ = true;
  EXPECT_EQ(run("touch started").error(), "工作已取消");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "stdout.log"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "started"));
}

// The flag stops a running tool; partial output and the logs stay.
TEST_F(ToolRunnerTest, CancelledWhileRunning) {
  auto running = std::async(std::launch::async, [&] { return run("echo partial; touch started; exec sleep 30", 60); });
  ASSERT_TRUE(testing::wait_for_file(dir_ / "started"));
  cancel_ = true;
  EXPECT_EQ(running.get().error(), "工作已取消");
  EXPECT_EQ(read_text(dir_ / "stdout.log"), "partial\n");
}

// Past its limit the tool is killed; the answer is the time-out unless the
// flag was set by then.
TEST_F(ToolRunnerTest, TimeLimit) {
  EXPECT_EQ(run("exec sleep 30", 0).error(), "媒體工作逾時，請縮短片段後重試");
  EXPECT_EQ(run("exec sleep 30", 1).error(), "媒體工作逾時，請縮短片段後重試");
  EXPECT_TRUE(run("sleep 0.3; echo done", 1));  // within its limit
}

TEST_F(ToolRunnerTest, StartFailuresGiveTheSystemText) {
  EXPECT_EQ(run_media_tool(dir_ / "missing", {}, dir_.path(), cancel_, 10).error(),
            "No such file or directory (os error 2)");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "stderr.log"));
  EXPECT_EQ(run_media_tool(write_script(dir_ / "tool", "true"), {}, dir_ / "no-folder", cancel_, 10).error(),
            "No such file or directory (os error 2)");
}

TEST_F(ToolRunnerTest, FindsToolsOnPathOnly) {
  const auto bin = dir_ / "bin";
  write_script(bin / "ffmpeg", "true");
  std::filesystem::create_directories(dir_ / "other" / "ffmpeg");  // a folder does not count
  write_script(dir_ / "ffprobe", "true");
  const testing::ScopedPath path("relative:" + (dir_ / "other").string() + ":" + bin.string());
  EXPECT_EQ(find_tool_on_path("ffmpeg").value(), bin / "ffmpeg");
  EXPECT_EQ(find_tool_on_path("ffprobe").error(), "找不到 ffprobe。請先安裝 FFmpeg；仍可使用素材清單與人工交付單。");
  ::unsetenv("PATH");
  EXPECT_EQ(find_tool_on_path("ffmpeg").error(), "找不到 ffmpeg。請先安裝 FFmpeg；仍可使用素材清單與人工交付單。");
}

TEST(Numbers, SixDecimalsAndShortestForm) {
  const std::pair<double, const char*> fixed[] = {{0, "0.000000"},          {12.5, "12.500000"},
                                                  {1.75, "1.750000"},       {1.0000004, "1.000000"},
                                                  {1.0000001, "1.000000"}, {2.0000005, "2.000001"},
                                                  {120.000001, "120.000001"}};
  for (const auto& [value, text] : fixed) EXPECT_EQ(six_decimals(value), text) << value;
  const std::pair<double, const char*> shortest[] = {{1, "1"}, {4, "4"}, {0.25, "0.25"}, {1.5, "1.5"},
                                                     {0.1, "0.1"}, {1e-7, "0.0000001"}, {3.9999, "3.9999"}};
  for (const auto& [value, text] : shortest) EXPECT_EQ(shortest_decimal(value), text) << value;
}

TEST(ClipRenderArgs, BuildsTheFixedList) {
  const std::string fit =
      "scale=w='max(1,round(min(960,540*iw*sar/ih)))':h='max(1,round(min(540,960*ih/(iw*sar))))':eval=frame,"
      "pad=960:540:(ow-iw)/2:(oh-ih)/2:eval=frame,setsar=1";
  EXPECT_EQ(fit_filter(960, 540), fit);
  const auto args = clip_render_args("/src/a b.mp4", "/out/part-0.mp4", 1.5, 3.25, 1, /*proxy=*/false);
  const std::vector<std::string> expected = {
      "-nostdin", "-v", "error", "-y", "-threads", "2", "-filter_threads", "1", "-protocol_whitelist", "file,pipe",
      "-reinit_filter", "0", "-noaccurate_seek", "-ss", "1.500000", "-i", "/src/a b.mp4", "-map", "0:v:0", "-vf",
      "setpts=PTS/1,fps=30:start_time=0:eof_action=pass,trim=end_pts=53," + fit,
      "-an", "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-movflags",
      "+faststart", "/out/part-0.mp4"};
  EXPECT_EQ(args, expected);
  // Near the start no seek: the filter moves the times to the stretch's start.
  const auto proxy = clip_render_args("/s\xff.mp4", "/d.mp4", 0.25, 1, 0.25, /*proxy=*/true);
  ASSERT_EQ(proxy.size(), expected.size() - 3);
  EXPECT_EQ(proxy[13], "/s\xff.mp4");  // the name's own bytes, so it names its file
  EXPECT_EQ(proxy[17], "setpts=(PTS-0.250000/TB)/0.25,fps=30:start_time=0:eof_action=pass,trim=end_pts=90," + fit);
  EXPECT_EQ(proxy[24], "30");
}

// One frame for each tick of 1/30 s of playing time, and at least one.
TEST(ClipRenderArgs, FrameLimit) {
  struct Case {
    double in, out, speed;
    std::uint64_t frames;
  } const cases[] = {{0, 1, 1, 30},        {1.5, 3.25, 1, 53},      {0, 0.1, 1, 3},   {0, 2, 4, 15},
                     {0, 1, 0.25, 120},    {3, 3.004, 4, 1},        {0, 1e-9, 4, 1},  {0, 120, 0.25, 14400},
                     {0.1, 0.2, 1, 3},     {10.05, 10.1, 0.25, 6}};
  for (const auto& c : cases) {
    EXPECT_EQ(render_frame_limit(c.in, c.out, c.speed), c.frames) << c.in << "-" << c.out << " x" << c.speed;
  }
}

TEST(ClipNumber, OnlyFiniteJsonNumbers) {
  const auto clip = base::json::parse(R"({"in":3,"out":2.5,"speed":"1","big":18446744073709551615,"neg":-2})");
  EXPECT_EQ(clip_number(*clip, "in").value(), 3.0);
  EXPECT_EQ(clip_number(*clip, "out").value(), 2.5);
  EXPECT_EQ(clip_number(*clip, "big").value(), 18446744073709551615.0);
  EXPECT_EQ(clip_number(*clip, "neg").value(), -2.0);
  EXPECT_EQ(clip_number(*clip, "speed").error(), "無效的 speed");
  EXPECT_EQ(clip_number(*clip, "missing").error(), "無效的 missing");
  EXPECT_EQ(clip_number(base::json::value(base::json::array{1}), "in").error(), "無效的 in");
  EXPECT_EQ(clip_number(base::json::value(base::json::object{{"in", HUGE_VAL}}), "in").error(), "無效的 in");
}

TEST(StretchAllowed, WindowRules) {
  struct Case {
    double duration, in, out;
    bool allowed;
  } cases[] = {
      {200, 0, 120, true},         {200, 0, 120.000001, false}, {10, 0, 10.0009, true}, {10, 0, 10.002, false},
      {10, 5, 5, false},           {10, -0.1, 5, false},        {10, 6, 5, false},      {10, 0, NAN, false},
      {INFINITY, 0, 1, false},     {200, 80, 200, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stretch_allowed(c.duration, c.in, c.out), c.allowed) << c.duration << " " << c.in << " " << c.out;
  }
}

// A named pipe planted at a log file's name fails the run at once instead
// of waiting for a reader.
TEST_F(ToolRunnerTest, NamedPipeAsLogFile) {
  for (const char* log : {"stdout.log", "stderr.log"}) {
    TempDir logs;
    platform::testing::make_fifo(logs / log);
    auto answer = platform::testing::promptly(
        log, [&] { return run_media_tool("/bin/true", {}, logs.path(), cancel_, 10); });
    EXPECT_EQ(answer.error(), "No such device or address (os error 6)") << log;
  }
}

// A tool starts with the environment the program was launched with, not
// with what the program set for its web processes since.
TEST_F(ToolRunnerTest, ToolsGetTheLaunchEnvironment) {
  const char* at_launch = std::getenv("GST_PLUGIN_PATH");
  const std::string expected = at_launch != nullptr ? at_launch : "unset";
  ::setenv("GST_PLUGIN_PATH", "/somewhere/plugins", 1);
  auto out = run("printf '%s' \"${GST_PLUGIN_PATH-unset}\"");
  if (expected == "unset") {
    ::unsetenv("GST_PLUGIN_PATH");
  } else {
    ::setenv("GST_PLUGIN_PATH", expected.c_str(), 1);
  }
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, expected);
}

}  // namespace
}  // namespace media
