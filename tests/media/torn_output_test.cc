// ffmpeg may exit with code 0 after a failed write (Debian 12's ffmpeg does
// so when the disk fills while it writes the trailer). Its outputs are
// checked before they replace anything, and flushed before and after the
// rename that puts them in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "media/media_tools_fixture.h"
#include "media/proxy.h"
#include "media/tool_runner.h"
#include "platform/sync_log/sync_log.h"

namespace media {
namespace {

using platform::testing::FileEvent;
using platform::testing::replaced_durably;
using platform::testing::read_text;
using testing::failure_of;

class TornOutputTest : public testing::OneClipTest {
 protected:
  // Writes a stand-in ffmpeg (beside the real ffprobe) that leaves a whole
  // output, cuts it to `bytes` bytes when its name matches the shell
  // pattern `torn`, and exits 0 either way.
  std::filesystem::path tearing_ffmpeg(const std::string& torn, std::size_t bytes) {
    const auto tools = dir_ / "tools";
    if (!std::filesystem::exists(tools)) testing::tool_folder(tools, {"ffprobe"});
    return platform::testing::write_script(tools / "ffmpeg", write_whole_output() + "case \"$last\" in " + torn +
                                                                 ") /usr/bin/truncate -s " + std::to_string(bytes) +
                                                                 " \"$last\";; esac\nexit 0")
        .parent_path();
  }
  std::filesystem::path proxy_file(double start, double end) {
    return cache() / (proxy_key(clip_.first, clip_.second, start, end) + ".mp4");
  }
  std::filesystem::path strip_file() { return cache() / (strip_key() + ".jpg"); }
};

// A zero exit with a torn output answers the text of a failed run, deletes
// the partial file and replaces nothing: no proxy or strip appears, and the
// user's file stays as it was.
TEST_F(TornOutputTest, ZeroExitWithATornOutputIsAFailedRun) {
  const auto destination = platform::testing::write_file(dir_ / "out" / "keep.mp4", "old");
  struct Case {
    const char* what;
    const char* torn;  // shell pattern of the output name that is cut
    std::size_t bytes;
    std::function<framework::Reply()> run;
    std::function<bool()> replaced;
  } const cases[] = {
      {"proxy cut in the middle", "*.partial.mp4", 1000, [&] { return proxy(0, 1); },
       [&] { return std::filesystem::exists(proxy_file(0, 1)); }},
      {"proxy without its trailer", "*.partial.mp4", 48, [&] { return proxy(0, 1); },
       [&] { return std::filesystem::exists(proxy_file(0, 1)); }},
      {"strip without EOI", "*.partial.jpg", 100, [&] { return strip(); },
       [&] { return std::filesystem::exists(strip_file()); }},
      {"export, a torn part", "*/part-1.mp4", 1000, [&] { return export_to(destination); },
       [&] { return read_text(destination) != "old"; }},
      {"export, a torn join", "*/.zor-*", 1000, [&] { return export_to(destination); },
       [&] { return read_text(destination) != "old"; }},
  };
  for (const auto& c : cases) {
    const testing::ScopedPath path(tearing_ffmpeg(c.torn, c.bytes).string());
    EXPECT_EQ(failure_of(c.run()), kToolFailedText) << c.what;
    EXPECT_FALSE(c.replaced()) << c.what;
    EXPECT_EQ(names_with(cache(), "partial"), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(names_with(dir_ / "out", ".zor-"), std::vector<std::string>{}) << c.what;
    if (std::filesystem::exists(media_dir() / "jobs")) {
      EXPECT_TRUE(std::filesystem::is_empty(media_dir() / "jobs")) << c.what;
    }
  }
  // The same stand-in without the cut succeeds: only the torn file failed.
  const testing::ScopedPath path(tearing_ffmpeg("none", 0).string());
  ASSERT_TRUE(proxy(0, 1));
  ASSERT_TRUE(strip());
  ASSERT_TRUE(export_to(destination));
  EXPECT_EQ(testing::decoded_frames(destination), 60u);
}

// A zero exit with an output whose boxes fill the file but which does not
// play, or lacks frames, is a failed run too: the index a full disk left
// during the +faststart rewrite, the near-empty file ffmpeg's copying join
// makes of it, a join or a proxy of half the frames asked for.
TEST_F(TornOutputTest, ZeroExitWithAnUnplayableOutputIsAFailedRun) {
  const auto broken = dir_ / "broken.mp4";
  const auto empty_join = dir_ / "empty-join.mp4";
  testing::make_unplayable_part(broken);
  testing::join_with_ffmpeg(broken, empty_join);
  const auto destination = platform::testing::write_file(dir_ / "out" / "keep.mp4", "old");
  const auto whole = dir_ / "whole.mp4";  // one second, as the stand-in writes it
  struct Case {
    const char* what;
    const char* replaced;  // shell pattern of the output name the stand-in overwrites
    std::filesystem::path with;
    std::function<framework::Reply()> run;
    std::function<bool()> installed;
  } const cases[] = {
      {"proxy, the full disk's index", "*.partial.mp4", broken, [&] { return proxy(0, 1); },
       [&] { return std::filesystem::exists(proxy_file(0, 1)); }},
      {"proxy of 2 s holding 1 s", "*.partial.mp4", whole, [&] { return proxy(0, 2); },
       [&] { return std::filesystem::exists(proxy_file(0, 2)); }},
      {"export, a part with the full disk's index", "*/part-1.mp4", broken, [&] { return export_to(destination); },
       [&] { return read_text(destination) != "old"; }},
      {"export, the join of that part", "*/.zor-*", empty_join, [&] { return export_to(destination); },
       [&] { return read_text(destination) != "old"; }},
      {"export, a join of one part of two", "*/.zor-*", whole, [&] { return export_to(destination); },
       [&] { return read_text(destination) != "old"; }},
  };
  ASSERT_EQ(testing::decoded_frames(empty_join), 0u);
  for (const auto& c : cases) {
    const auto tools = dir_ / "tools";
    if (!std::filesystem::exists(tools)) testing::tool_folder(tools, {"ffprobe"});
    platform::testing::write_script(tools / "ffmpeg", write_whole_output() + "case \"$last\" in " + c.replaced +
                                                          ") /bin/cat '" + c.with.string() +
                                                          "' > \"$last\";; esac\nexit 0");
    const testing::ScopedPath path(tools.string());
    EXPECT_EQ(failure_of(c.run()), kToolFailedText) << c.what;
    EXPECT_FALSE(c.installed()) << c.what;
    EXPECT_EQ(names_with(cache(), "partial"), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(names_with(dir_ / "out", ".zor-"), std::vector<std::string>{}) << c.what;
    EXPECT_TRUE(!std::filesystem::exists(media_dir() / "jobs") || std::filesystem::is_empty(media_dir() / "jobs"))
        << c.what;
  }
}

// A cached proxy whose boxes fill the file but which does not play, or
// holds fewer frames than its stretch, is never answered: it is rendered
// again, and stays as it was while a new render fails.
TEST_F(TornOutputTest, UnplayableCachedProxyIsRenderedAgain) {
  const auto broken = dir_ / "broken.mp4";
  const auto short_one = dir_ / "one-second.mp4";
  testing::make_unplayable_part(broken);
  testing::make_video(short_one, 1);
  for (const auto& cached : {broken, short_one}) {
    const std::string bytes = read_text(cached);
    platform::testing::write_file(proxy_file(0, 2), bytes);
    {
      const testing::ScopedPath path(tearing_ffmpeg("*.partial.*", 10).string());
      EXPECT_EQ(failure_of(proxy(0, 2)), kToolFailedText) << cached;
      EXPECT_EQ(read_text(proxy_file(0, 2)), bytes) << cached;
    }
    auto again = proxy(0, 2);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(testing::decoded_frames(proxy_file(0, 2)), 60u) << cached;
  }
}

// A proxy or strip already in the cache that is not whole (left by a
// version that trusted the exit code) is never answered: it is rendered
// again, and stays as it was while a new render fails.
TEST_F(TornOutputTest, TornCachedFileIsRenderedAgain) {
  ASSERT_TRUE(proxy(0, 1));
  ASSERT_TRUE(strip());
  for (const auto& file : {proxy_file(0, 1), strip_file()}) {
    const std::string whole = read_text(file);
    const std::string torn = whole.substr(0, whole.size() / 2);
    platform::testing::write_file(file, torn);
    {
      const testing::ScopedPath path(tearing_ffmpeg("*.partial.*", 10).string());
      EXPECT_EQ(failure_of(file.extension() == ".mp4" ? proxy(0, 1) : strip()), kToolFailedText) << file;
      EXPECT_EQ(read_text(file), torn) << file;
    }
    auto again = file.extension() == ".mp4" ? proxy(0, 1) : strip();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_text(file).size(), whole.size()) << file;
  }
}

// A proxy, a strip and a saved preview are flushed under their temporary
// name, renamed into place, and their folder is flushed after the rename.
TEST_F(TornOutputTest, OutputsAreFlushedAroundTheRename) {
  const auto out = std::filesystem::canonical(platform::testing::write_file(dir_ / "out" / "x", "").parent_path());
  const auto cache_folder = std::filesystem::canonical(media_dir().parent_path()) / "media-v1" / "cache";
  const auto key = proxy_key(clip_.first, clip_.second, 0, 1);
  platform::testing::start_file_event_record();
  ASSERT_TRUE(proxy(0, 1));
  EXPECT_TRUE(replaced_durably(platform::testing::recorded_file_events(), cache_folder / (key + ".partial.mp4"),
                               cache_folder / (key + ".mp4")));

  platform::testing::start_file_event_record();
  ASSERT_TRUE(strip());
  EXPECT_TRUE(replaced_durably(platform::testing::recorded_file_events(),
                               cache_folder / (strip_key() + ".partial.jpg"), cache_folder / (strip_key() + ".jpg")));

  platform::testing::start_file_event_record();
  ASSERT_TRUE(export_to(out / "preview.mp4"));
  const auto events = platform::testing::recorded_file_events();
  const auto temp = std::find_if(events.begin(), events.end(), [&](const FileEvent& event) {
    return event.call == "fsync" && event.path.filename().string().starts_with(".zor-");
  });
  ASSERT_NE(temp, events.end());
  EXPECT_TRUE(replaced_durably(events, temp->path, out / "preview.mp4"));
}

// A render must hold the frames the source's video covers where the
// container says how far it runs: Matroska says it in its DURATION tag, on
// the file's own clock (here one that starts at 10 s). The stand-in always
// writes one second, 30 frames.
TEST_F(TornOutputTest, RendersShortOfWhatAMatroskaVideoHoldsAreRefused) {
  testing::make_clip(dir_ / "lib" / "late.mkv", "-f lavfi -i testsrc=size=160x90:rate=30:duration=5",
                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -output_ts_offset 10");
  const auto late = asset("late.mkv");
  const testing::ScopedPath path(stand_in_ffmpeg(write_whole_output() + "exit 0").string());
  const auto proxy_of = [&](double start, double end) {
    return call("zor_media_proxy",
                {{"account", "acct"}, {"libraryId", late.first}, {"assetId", late.second}, {"start", start}, {"end", end}});
  };
  EXPECT_EQ(failure_of(proxy_of(1, 3)), kToolFailedText);  // two seconds of video there
  EXPECT_TRUE(proxy_of(4, 6));                             // the video ends at 5: one second is all there is
}

// Where the file does not say where its video ends, the end of its last
// packet does, and a render short of it is refused all the same: a
// recording written to a pipe, which names no duration at all; and one
// whose container names a duration while its stream names no end of its
// own (the stand-in ffprobe answers the first question so, and leaves the
// listing of packets to the real one). The stand-in ffmpeg always writes
// one second, 30 frames.
TEST_F(TornOutputTest, RendersShortOfWhatARecordingHoldsAreRefused) {
  const auto path = dir_ / "lib" / "piped.webm";
  const std::string command = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x90:rate=30:duration=5 -c:v libvpx "
                              "-b:v 200k -f webm - </dev/null | cat > " + testing::shell_quoted(path.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto piped = asset("piped.webm");
  const auto tools = testing::tool_folder(dir_ / "tools", {});
  platform::testing::write_script(tools / "ffmpeg", write_whole_output() + "exit 0");
  const auto real_ffprobe = testing::shell_quoted(testing::kRealFfprobe);
  for (const bool stated : {false, true}) {
    platform::testing::write_script(
        tools / "ffprobe",
        !stated ? "exec " + real_ffprobe + " \"$@\""
                : "case \"$*\" in *json*) echo '{\"streams\":[{\"width\":160,\"height\":90,\"start_time\":"
                  "\"0.000000\"}],\"format\":{\"duration\":\"5.000000\",\"start_time\":\"0.000000\"}}';;\n"
                  "*) exec " + real_ffprobe + " \"$@\";; esac\n");
    const testing::ScopedPath only(tools.string());
    // Each stretch once: a proxy already made would be answered from the cache.
    const double from = stated ? 2 : 0;
    const auto proxy_of = [&](double start, double end) {
      return call("zor_media_proxy", {{"account", "acct"},
                                      {"libraryId", piped.first},
                                      {"assetId", piped.second},
                                      {"start", start},
                                      {"end", end}});
    };
    EXPECT_EQ(failure_of(proxy_of(from, from + 2)), kToolFailedText) << stated;  // two seconds of video there
    const double last = stated ? 3.99 : 4;
    EXPECT_TRUE(proxy_of(last, last + 1)) << stated;  // one second of video
  }
}

}  // namespace
}  // namespace media
