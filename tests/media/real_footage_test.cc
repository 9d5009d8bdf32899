// Proxies and previews of footage in the shapes users' files have: several
// real encoders and containers, still gaps, dropped frames, variable rates,
// timestamps that start late, sound that runs longer than the picture, a
// recording written to a pipe that names no duration. Each delivered file
// is judged by the frames the real ffprobe decodes from it, against what the
// source holds in the stretch as ffprobe lists the source's packets; the
// program's own checks take no part in the judgement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "media/media_tools_fixture.h"
#include "media/tool_runner.h"

namespace media {
namespace {

using testing::failure_of;
using testing::kRealFfprobe;
using testing::shell_quoted;

// A test source: its file name (the extension names the container; the
// recipe is make_arguments()). `moving`: its picture changes with every
// frame, from its first to its last (no still gap, no lost frames), so no
// render of it may freeze. `piped` sends ffmpeg's output through a pipe, so
// the muxer can never go back to write a duration or an index.
struct Footage {
  const char* name;
  bool moving = false;
  bool piped = false;
};

constexpr const char* kX264 = " -c:v libx264 -preset veryfast -bf 3 -x264-params open-gop=1 -pix_fmt yuv420p";

std::string source(const char* size_rate_duration) {
  return std::string("-f lavfi -i testsrc2=size=160x90:") + size_rate_duration;
}

const Footage kFootage[] = {
    {"still_gap.mp4"},           {"still_gap.webm"},    {"dropped_5994.mov"},         {"phone_vfr.mp4"},
    {"late_start.mkv", true},    {"late_start.mp4", true}, {"late_picture.mkv", true}, {"longer_sound.webm", true},
    {"longer_sound_divx.avi", true}, {"divx.avi", true}, {"piped.webm", true, true},  {"ntsc_23976.mp4", true},
};

// The ffmpeg arguments, between "ffmpeg -nostdin -v error -y" and the
// output, that make each source.
std::string make_arguments(const std::string& name) {
  // A screen recording: frames only when something changes, none from 1 s to 3 s.
  const std::string gap = " -vf \"select='not(between(t,1,3))'\" -fps_mode vfr";
  const std::string vp9 = " -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 200k";
  if (name == "still_gap.mp4") return source("rate=30:duration=5") + gap + kX264;
  if (name == "still_gap.webm") return source("rate=30:duration=5") + gap + vp9;
  // Runs of frames lost here and there, at 59.94 frames a second.
  if (name == "dropped_5994.mov") {
    return source("rate=60000/1001:duration=4") +
           " -vf select='not(between(n\\,40\\,59))*not(eq(mod(n\\,9)\\,4))' -fps_mode vfr" + kX264;
  }
  // A phone halving its rate in low light: 1/30 s apart, then 1/15 s.
  if (name == "phone_vfr.mp4") {
    return source("rate=30:duration=3") + " -f lavfi -i sine=duration=6" +
           " -vf setpts='if(lt(N\\,45)\\,N/30\\,1.5+(N-45)/15)/TB' -fps_mode vfr" + kX264 + " -c:a aac -shortest";
  }
  if (name == "late_start.mkv") return source("rate=24000/1001:duration=4") + kX264 + " -output_ts_offset 10";
  if (name == "late_start.mp4") return source("rate=30:duration=4") + kX264 + " -output_ts_offset 10";
  // The picture starts half a second after the sound.
  if (name == "late_picture.mkv") {
    return "-f lavfi -i sine=duration=4 -itsoffset 0.5 " + source("rate=30:duration=3") +
           " -map 1:v -map 0:a" + kX264 + " -c:a libopus";
  }
  if (name == "longer_sound.webm") {
    return source("rate=30:duration=3") + " -f lavfi -i sine=duration=5" + vp9 + " -c:a libopus";
  }
  // DivX-style MPEG-4 with B-frames, whose AVI packets carry no times of their own.
  if (name == "longer_sound_divx.avi") {
    return source("rate=30000/1001:duration=3") + " -f lavfi -i sine=duration=5 -c:v mpeg4 -q:v 5 -bf 2 -c:a pcm_s16le";
  }
  if (name == "divx.avi") return source("rate=30000/1001:duration=4") + " -c:v mpeg4 -q:v 5 -bf 2";
  if (name == "piped.webm") return source("rate=30000/1001:duration=4") + vp9 + " -f webm";
  if (name == "ntsc_23976.mp4") return source("rate=24000/1001:duration=4") + kX264;
  ADD_FAILURE() << "no recipe for " << name;
  return {};
}

// The text the command prints, or "" when it fails.
std::string output_of(const std::string& command) {
  FILE* pipe = ::popen((command + " </dev/null").c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  return ::pclose(pipe) == 0 ? out : std::string();
}

double number_or(const std::string& text, double fallback) {
  try {
    return std::stod(text);
  } catch (...) {
    return fallback;
  }
}

// Where the first video stream's frames lie, from ffprobe's list of its
// packets, on the scale ffmpeg's -ss counts on (from the file's first
// timestamp); and the file's duration as the probe would answer it.
struct Extent {
  double video_start = 0, video_end = 0, duration = 0;
};

Extent measure(const std::filesystem::path& file) {
  const std::string quoted = shell_quoted(file.string());
  const std::string probe = shell_quoted(kRealFfprobe) + " -v error ";
  const double file_start =
      number_or(output_of(probe + "-show_entries format=start_time -of csv=p=0 " + quoted), 0);
  std::istringstream packets(
      output_of(probe + "-select_streams v:0 -show_entries packet=pts_time,dts_time,duration_time -of csv=p=0 " + quoted));
  Extent extent{INFINITY, -INFINITY, 0};
  for (std::string line; std::getline(packets, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    if (fields.size() < 3) continue;
    const double time = number_or(fields[0], number_or(fields[1], NAN));
    if (std::isnan(time)) continue;
    extent.video_start = std::min(extent.video_start, time - file_start);
    extent.video_end = std::max(extent.video_end, time - file_start + number_or(fields[2], 0));
  }
  extent.duration = number_or(output_of(probe + "-show_entries format=duration -of csv=p=0 " + quoted), extent.video_end);
  return extent;
}

// Whether the picture of the file stands still for 0.3 s or more anywhere,
// as ffmpeg's freeze detector sees it: a render that lost frames and made
// up for them with copies of others.
bool freezes(const std::filesystem::path& file) {
  const std::string out = output_of(shell_quoted(testing::kRealFfmpeg) + " -nostdin -nostats -v info -i " +
                                    shell_quoted(file.string()) +
                                    " -map 0:v -vf freezedetect=n=0.001:d=0.3 -f null - 2>&1");
  return out.find("freeze_start") != std::string::npos;
}

// How alike (SSIM, 1 for the same picture) the first frame of the render
// `file` is to the first frame of `source` at or after `time`, scaled as the
// program scales; 0 when ffmpeg cannot tell.
double likeness_of_first_frame(const std::filesystem::path& file, const std::filesystem::path& source, double time) {
  const std::string fit = "scale=960:540:force_original_aspect_ratio=decrease,pad=960:540:(ow-iw)/2:(oh-ih)/2,"
                          "setsar=1,format=yuv420p";
  const std::string out = output_of(
      shell_quoted(testing::kRealFfmpeg) + " -nostdin -nostats -v info -i " + shell_quoted(file.string()) + " -ss " +
      std::to_string(time) + " -i " + shell_quoted(source.string()) + " -lavfi " +
      shell_quoted("[1:v]" + fit + "[r];[0:v]format=yuv420p[o];[o][r]ssim") + " -frames:v 1 -f null - 2>&1");
  const std::size_t at = out.find("All:");
  return at == std::string::npos ? 0 : number_or(out.substr(at + 4, 8), 0);
}

// The length ffprobe gives the file.
double file_duration(const std::filesystem::path& file) {
  return number_or(output_of(shell_quoted(kRealFfprobe) + " -v error -show_entries format=duration -of csv=p=0 " +
                             shell_quoted(file.string())),
                   -1);
}

struct Stretch {
  double in, out, speed;
};

class RealFootageTest : public testing::MediaToolsTest, public ::testing::WithParamInterface<Footage> {
 protected:
  void SetUp() override {
    const Footage& footage = GetParam();
    path_ = dir_ / "lib" / footage.name;
    std::filesystem::create_directories(path_.parent_path());
    std::string command = "ffmpeg -nostdin -v error -y " + make_arguments(footage.name);
    // Appended piece by piece: GCC 12 warns falsely about " " + std::string at -O3.
    command.append(footage.piped ? " - </dev/null | cat > " : " </dev/null ").append(shell_quoted(path_.string()));
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    extent_ = measure(path_);
    ASSERT_LT(extent_.video_start, extent_.video_end) << footage.name;
    ids_ = asset(footage.name);
    std::filesystem::create_directories(dir_ / "out");
  }

  // The frames a render of the stretch must hold: one each 1/30 s of the
  // playing time during which the source shows video.
  double covered_frames(const Stretch& s) const {
    const double from = std::max(s.in, extent_.video_start), to = std::min(s.out, extent_.video_end);
    return to > from ? (to - from) / s.speed * 30 : 0;
  }

  // Judges a delivered file by its decoded frames, and, from a source that
  // moves throughout, by a picture that never stands still.
  void expect_frames(const std::filesystem::path& file, const Stretch& s, const std::string& what) const {
    if (GetParam().moving) {
      EXPECT_FALSE(freezes(file)) << what << ": the picture stands still";
    }
    const double want = covered_frames(s);
    const auto got = static_cast<double>(testing::decoded_frames(file));
    if (want < 1) {
      EXPECT_EQ(got, 1) << what << ": a stretch shorter than a frame shows one";
    } else {
      EXPECT_LE(std::abs(got - want), 1.0) << what << ": decoded " << got << " frames, the stretch covers " << want;
    }
  }

  std::string describe(const Stretch& s) const {
    std::ostringstream text;
    text << GetParam().name << " [" << s.in << ", " << s.out << ") x" << s.speed;
    return text.str();
  }

  // `shown`, when given, is a time of the source whose frame the stretch's
  // first frame must show.
  void check(const Stretch& s, std::optional<double> shown = std::nullopt) {
    const std::string what = describe(s);
    const bool holds_video = covered_frames(s) > 0;

    // The proxy: the stretch at its own speed.
    const Stretch at_one{s.in, s.out, 1};
    auto proxy = call("zor_media_proxy", {{"account", "acct"},
                                          {"libraryId", ids_.first},
                                          {"assetId", ids_.second},
                                          {"start", s.in},
                                          {"end", s.out}});
    if (holds_video) {
      ASSERT_TRUE(proxy) << what << ": " << proxy.error();
      const std::filesystem::path path = std::string(proxy->at("path").as_string());
      expect_frames(path, at_one, what + " proxy");
      if (shown) {
        EXPECT_GT(likeness_of_first_frame(path, path_, *shown), 0.95) << what << " proxy's first frame";
      }
    } else {
      EXPECT_EQ(failure_of(proxy), kNoVideoInStretchText) << what << " proxy";
    }

    // A preview of the stretch at its speed.
    const auto destination = dir_ / "out" / ("preview-" + std::to_string(++previews_) + ".mp4");
    dialogs().push_paths({destination.string()});
    base::json::object clip{{"libraryId", ids_.first}, {"assetId", ids_.second},
                            {"in", s.in},              {"out", s.out},
                            {"speed", s.speed}};
    auto preview = call("zor_media_export", {{"account", "acct"}, {"clips", base::json::array{clip}}});
    if (!holds_video) {
      EXPECT_EQ(failure_of(preview), kNoVideoInStretchText) << what << " preview";
      EXPECT_FALSE(std::filesystem::exists(destination)) << what;
      return;
    }
    ASSERT_TRUE(preview) << what << ": " << preview.error();
    expect_frames(destination, s, what + " preview");
    if (shown) {
      EXPECT_GT(likeness_of_first_frame(destination, path_, *shown), 0.95) << what << " preview's first frame";
    }
    // The answered duration is the saved file's own length.
    EXPECT_NEAR(preview->at("duration").as_double(), file_duration(destination), 1.0 / 30 + 1e-3) << what;
  }

  std::filesystem::path path_;
  Extent extent_;
  std::pair<std::string, std::string> ids_;
  int previews_ = 0;
};

TEST_P(RealFootageTest, EveryStretchHoldsWhatTheSourceShows) {
  const double end = extent_.duration, video_end = extent_.video_end;
  std::vector<Stretch> stretches = {
      {0, end, 1},            // the whole file
      {1.5, 2.5, 0.25},       // inside the still gap where there is one: the held frame throughout
      {end - 1.2, end, 4},    // to the file's end
      {1.0, 1.004, 4},        // shorter than one frame
  };
  if (video_end < end - 0.6) {
    stretches.push_back({video_end - 0.5, end, 1});  // runs past the picture's end
    stretches.push_back({video_end + 0.3, end, 1});  // only sound
  }
  if (extent_.video_start > 0.3) stretches.push_back({0, extent_.video_start - 0.1, 1});  // before the picture
  for (const auto& stretch : stretches) check(stretch);
  // A stretch that starts in a still gap starts with the frame on screen
  // there: the last one before the gap (at 29/30 s), not the next.
  if (std::string_view(GetParam().name).starts_with("still_gap")) check({2.2, 2.8, 1}, 0.95);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RealFootageTest, ::testing::ValuesIn(kFootage),
                         [](const ::testing::TestParamInfo<Footage>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

}  // namespace
}  // namespace media
