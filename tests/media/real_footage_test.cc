// Proxies, previews and frame strips of footage in the shapes users' files
// have: several real encoders and containers, still gaps, dropped frames,
// variable rates, timestamps that start late, sound that runs longer than
// the picture, recordings written to a pipe that name no duration (one of
// them forty minutes long), a single frame, pixels that are not square, and
// a picture whose size changes mid-stream. Each delivered file is judged by
// the real ffprobe and ffmpeg: the frames it decodes, the picture it shows
// against the source's, and where that picture sits in each frame, against
// what the source holds as ffprobe lists the source's packets; the
// program's own checks take no part in the judgement.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "media/media_tools_fixture.h"
#include "media/tool_runner.h"

namespace media {
namespace {

using testing::failure_of;
using testing::kRealFfprobe;
using testing::shell_quoted;

// The shape of a picture as a player shows it, width over height, from the
// time `from` of its source on.
struct Shape {
  double from = 0, aspect = 0;
};

// A test source: its file name (the extension names the container; the
// recipe is make_arguments()). `moving`: its picture changes with every
// frame, from its first to its last (no still gap, no lost frames), so no
// render of it may freeze. `piped` sends ffmpeg's output through a pipe, so
// the muxer can never go back to write a duration or an index. `shapes`,
// where given, are the shapes its picture is shown at, in the order of
// time: every frame delivered must show the picture so, centred.
struct Footage {
  const char* name;
  bool moving = false;
  bool piped = false;
  std::array<Shape, 3> shapes{};

  [[nodiscard]] bool has_shapes() const { return shapes[0].aspect > 0; }
  [[nodiscard]] double aspect_at(double time) const {
    double aspect = shapes[0].aspect;
    for (const auto& shape : shapes) {
      if (shape.aspect > 0 && shape.from <= time) aspect = shape.aspect;
    }
    return aspect;
  }
};

void PrintTo(const Footage& footage, std::ostream* out) { *out << footage.name; }

constexpr const char* kX264 = " -c:v libx264 -preset veryfast -bf 3 -x264-params open-gop=1 -pix_fmt yuv420p";

std::string source(const char* size_rate_duration) {
  return std::string("-f lavfi -i testsrc2=size=160x90:") + size_rate_duration;
}

constexpr double kWide = 16.0 / 9, kNarrow = 4.0 / 3;

const Footage kFootage[] = {
    {"still_gap.mp4"},
    {"still_gap.webm"},
    {"dropped_5994.mov"},
    {"phone_vfr.mp4"},
    {"late_start.mkv", true},
    {"late_start.mp4", true},
    {"late_picture.mkv", true},
    {"longer_sound.webm", true},
    {"longer_sound_divx.avi", true},
    {"divx.avi", true},
    {"piped.webm", true, true},
    {"ntsc_23976.mp4", true},
    {"one_frame.mp4"},
    {"avchd_1440.mp4", true, false, {{{0, kWide}}}},
    {"dvd_169.mkv", true, false, {{{0, kWide}}}},
    {"dv_ntsc.avi", true, false, {{{0, kNarrow}}}},
    {"resizing.webm", true, true, {{{0, kWide}, {3, kNarrow}, {6, kWide}}}},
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
  // A still saved as a video: one frame.
  if (name == "one_frame.mp4") return source("rate=25") + " -frames:v 1" + kX264;
  // Pixels that are not square: AVCHD's 1440x1080 shown at 16:9, a DVD's
  // 720x576 at 16:9 (MPEG-2, as ripped), NTSC DV's 720x480 at 4:3.
  if (name == "avchd_1440.mp4") {
    return "-f lavfi -i testsrc2=size=1440x1080:rate=30000/1001:duration=3 -vf setsar=4/3" + std::string(kX264);
  }
  if (name == "dvd_169.mkv") {
    return "-f lavfi -i testsrc2=size=720x576:rate=25:duration=3 -f lavfi -i sine=duration=3 -vf setsar=64/45 "
           "-c:v mpeg2video -q:v 4 -c:a ac3";
  }
  if (name == "dv_ntsc.avi") {
    return "-f lavfi -i testsrc2=size=720x480:rate=30000/1001:duration=3 -f lavfi -i sine=duration=3 -vf setsar=8/9 "
           "-c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ar 48000";
  }
  ADD_FAILURE() << "no recipe for " << name;
  return {};
}

// A call in a browser, recorded as it is sent: VP8 whose picture shrinks
// from 640x360 to 480x360 at 3 s and grows back at 6 s, as when the
// bandwidth changes, written to a pipe. Made as three pieces joined by the
// concat demuxer; the arguments read them through `list`.
std::string resizing_arguments(const std::filesystem::path& folder) {
  std::string list;
  const char* sizes[] = {"640x360", "480x360", "640x360"};
  for (int i = 0; i < 3; ++i) {
    const auto piece = folder / ("piece-" + std::to_string(i) + ".webm");
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::string(sizes[i]) +
                                ":rate=30:duration=3 -c:v libvpx -b:v 300k " + testing::shell_quoted(piece.string()) +
                                " </dev/null";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    list += "file " + testing::shell_quoted(piece.string()) + "\n";
  }
  const auto list_path = platform::testing::write_file(folder / "pieces.txt", list);
  return "-f concat -safe 0 -i " + testing::shell_quoted(list_path.string()) + " -map_metadata -1 -c copy -f webm";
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
// timestamp): the times of its frames, in order, where they start and end;
// and the file's duration as the probe would answer it. (The packets of a
// stream with B-frames come in another order, but their times are those of
// its frames.)
struct Extent {
  std::vector<double> frames;
  double video_start = 0, video_end = 0, duration = 0;

  // The time of the frame on screen at `time`: the latest at or before it,
  // else the first.
  [[nodiscard]] double on_screen(double time) const {
    const auto after = std::upper_bound(frames.begin(), frames.end(), time);
    return after == frames.begin() ? frames.front() : *(after - 1);
  }
  // The frame times just before and just after the frame at `time`, where
  // there are such.
  [[nodiscard]] std::vector<double> around(double time) const {
    std::vector<double> near;
    const auto at = std::lower_bound(frames.begin(), frames.end(), time);
    if (at != frames.begin()) near.push_back(*(at - 1));
    if (at != frames.end() && at + 1 != frames.end()) near.push_back(*(at + 1));
    return near;
  }
};

Extent measure(const std::filesystem::path& file) {
  const std::string quoted = shell_quoted(file.string());
  const std::string probe = shell_quoted(kRealFfprobe) + " -v error ";
  const double file_start =
      number_or(output_of(probe + "-show_entries format=start_time -of csv=p=0 " + quoted), 0);
  std::istringstream packets(
      output_of(probe + "-select_streams v:0 -show_entries packet=pts_time,dts_time,duration_time -of csv=p=0 " + quoted));
  Extent extent{{}, INFINITY, -INFINITY, 0};
  for (std::string line; std::getline(packets, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    if (fields.size() < 3) continue;
    const double time = number_or(fields[0], number_or(fields[1], NAN));
    if (std::isnan(time)) continue;
    extent.frames.push_back(time - file_start);
    extent.video_start = std::min(extent.video_start, time - file_start);
    extent.video_end = std::max(extent.video_end, time - file_start + number_or(fields[2], 0));
  }
  std::sort(extent.frames.begin(), extent.frames.end());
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

// A picture fitted into width x height as a player shows it, in two plain
// steps of its own: pixels made square, then fitted and padded.
std::string fitted(int width, int height) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  return "scale=iw*sar:ih,setsar=1,scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease,pad=" + w + ":" +
         h + ":(ow-iw)/2:(oh-ih)/2,setsar=1,format=yuv420p";
}

// How alike (SSIM, 1 for the same picture) the first frame of `file`, cut
// by `crop` (empty: whole), is to the frame of `source` at `time` (a frame
// time of its own), fitted to the same size; 0 when ffmpeg cannot tell.
double likeness(const std::filesystem::path& file, const std::string& crop, const std::filesystem::path& source,
                double time, int width, int height) {
  // The first frame at or after a moment before the frame's time: that frame.
  const std::string from = std::to_string(std::max(time - 0.0005, 0.0));
  // One frame of each, both at time 0: the comparison pairs them, and only
  // them (its score is the mean over all pairs).
  const std::string own = (crop.empty() ? "" : crop + ",") + "format=yuv420p,trim=end_frame=1,setpts=PTS-STARTPTS";
  const std::string out = output_of(
      shell_quoted(testing::kRealFfmpeg) + " -nostdin -nostats -v info -i " + shell_quoted(file.string()) + " -ss " +
      from + " -i " + shell_quoted(source.string()) + " -lavfi " +
      shell_quoted("[1:v]" + fitted(width, height) + ",trim=end_frame=1,setpts=PTS-STARTPTS[r];[0:v]" + own + "[o];[o][r]ssim") +
      " -frames:v 1 -f null - 2>&1");
  const std::size_t at = out.find("All:");
  return at == std::string::npos ? 0 : number_or(out.substr(at + 4, 8), 0);
}

// Whether the first frame of `file` (cut by `crop`) shows a frame of
// `source` that is on screen at some time from `from` to `to`, fitted to
// width x height: it is more like such a frame than like the frames just
// before and after them, and at least `least` alike. (How alike a right
// frame is depends on the two encodings in between, a JPEG's more than a
// render's; a wrong one is less alike still.)
::testing::AssertionResult shows_frame_within(const std::filesystem::path& file, const std::string& crop,
                                              const std::filesystem::path& source, const Extent& extent, double from,
                                              double to, int width, int height, double least) {
  std::vector<double> right = {extent.on_screen(from)};
  for (const double frame : extent.frames) {
    if (frame > from && frame <= to) right.push_back(frame);
  }
  std::vector<double> wrong = extent.around(right.front());
  wrong.erase(std::remove_if(wrong.begin(), wrong.end(),
                             [&](double frame) { return frame >= right.front() && frame <= right.back(); }),
              wrong.end());
  if (const auto after = extent.around(right.back()); !after.empty() && after.back() > right.back()) {
    wrong.push_back(after.back());
  }
  double best_right = 0, best_wrong = 0;
  std::ostringstream seen;
  for (const double frame : right) {
    const double alike = likeness(file, crop, source, frame, width, height);
    best_right = std::max(best_right, alike);
    seen << " " << frame << " s: " << alike << " (on screen);";
  }
  for (const double frame : wrong) {
    const double alike = likeness(file, crop, source, frame, width, height);
    best_wrong = std::max(best_wrong, alike);
    seen << " " << frame << " s: " << alike << ";";
  }
  if (best_right >= least && best_right > best_wrong) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not a frame on screen from " << from << " to " << to
                                       << " s; likeness to the frames at" << seen.str();
}

// The length ffprobe gives the file.
double file_duration(const std::filesystem::path& file) {
  return number_or(output_of(shell_quoted(kRealFfprobe) + " -v error -show_entries format=duration -of csv=p=0 " +
                             shell_quoted(file.string())),
                   -1);
}

// Where the picture sits in each frame of `file` (cut by `crop` first when
// given), as ffmpeg's crop detector finds it against the black padding.
struct Box {
  int width = 0, height = 0, x = 0, y = 0;
};

std::vector<Box> picture_boxes(const std::filesystem::path& file, const std::string& crop = "") {
  const std::string out = output_of(shell_quoted(testing::kRealFfmpeg) + " -nostdin -nostats -v info -i " +
                                    shell_quoted(file.string()) + " -vf " +
                                    shell_quoted((crop.empty() ? "" : crop + ",") +
                                                 "cropdetect=limit=24:round=2:reset=1:skip=0") +
                                    " -f null - 2>&1");
  std::vector<Box> boxes;
  for (std::size_t at = out.find(" crop="); at != std::string::npos; at = out.find(" crop=", at + 1)) {
    Box box;
    if (std::sscanf(out.c_str() + at, " crop=%d:%d:%d:%d", &box.width, &box.height, &box.x, &box.y) == 4) {
      boxes.push_back(box);
    }
  }
  return boxes;
}

// Whether `box` holds a picture of `aspect` centred in width x height.
bool centred_at(const Box& box, double aspect, int width, int height) {
  return box.height > 0 && std::abs(static_cast<double>(box.width) / box.height - aspect) < 0.03 &&
         std::abs(box.x - (width - box.width) / 2) <= 2 && std::abs(box.y - (height - box.height) / 2) <= 2;
}

struct Stretch {
  double in, out, speed;
};

constexpr double kFractions[] = {0.2, 0.5, 0.8};

// Where the sample at `fraction` of the picture's span lies (none later
// than 50 ms before its end). The span ends with the last frame, whose own
// length is only the container's word (a stream's stated duration can even
// end before it starts), so the sample lies somewhere from the time the
// span gives when it ends where that frame starts, to the time it gives
// when it ends where the frame ends; 2 ms either side for times read from
// the file's own word.
std::pair<double, double> sample_times(const Extent& extent, double fraction) {
  const double start = extent.video_start;
  const auto at = [&](double end) {
    return std::min(start + fraction * (end - start), std::max(end - 0.05, start));
  };
  return {at(extent.frames.back()) - 0.002, at(extent.video_end) + 0.002};
}

class RealFootageTest : public testing::MediaToolsTest, public ::testing::WithParamInterface<Footage> {
 protected:
  void SetUp() override {
    const Footage& footage = GetParam();
    path_ = dir_ / "lib" / footage.name;
    std::filesystem::create_directories(path_.parent_path());
    const std::string name = footage.name;
    std::string command = "ffmpeg -nostdin -v error -y " +
                          (name == "resizing.webm" ? resizing_arguments(dir_.path()) : make_arguments(name));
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
    if (GetParam().has_shapes()) expect_shapes(file, s, what);
  }

  // Every frame of a render of the stretch shows the picture centred, at
  // the shape the source shows it at then (frame k shows the source at
  // in + k * speed / 30); a frame within a tick of a change of shape may
  // show either.
  void expect_shapes(const std::filesystem::path& file, const Stretch& s, const std::string& what) const {
    const auto boxes = picture_boxes(file);
    EXPECT_EQ(boxes.size(), testing::decoded_frames(file)) << what;
    const Footage& footage = GetParam();
    const double in = std::max(s.in, extent_.video_start);
    for (std::size_t k = 0; k < boxes.size(); ++k) {
      const double time = in + static_cast<double>(k) * s.speed / 30, tick = s.speed / 30;
      const double before = footage.aspect_at(time - tick), after = footage.aspect_at(time + tick);
      const bool either = before != after;
      const bool right = centred_at(boxes[k], footage.aspect_at(time), 960, 540) ||
                         (either && (centred_at(boxes[k], before, 960, 540) || centred_at(boxes[k], after, 960, 540)));
      EXPECT_TRUE(right) << what << ": frame " << k << " holds " << boxes[k].width << "x" << boxes[k].height << " at "
                         << boxes[k].x << "," << boxes[k].y << ", the source is shown at "
                         << footage.aspect_at(time);
      if (!right) break;
    }
  }

  std::string describe(const Stretch& s) const {
    std::ostringstream text;
    text << GetParam().name << " [" << s.in << ", " << s.out << ") x" << s.speed;
    return text.str();
  }

  // `shown`, when given, is a time of the source whose frame on screen the
  // stretch's first frame must show.
  void check(const Stretch& s, std::optional<double> shown = std::nullopt) {
    const std::string what = describe(s);
    const bool holds_video = covered_frames(s) > 0;
    const auto first_frame_is_shown = [&](const std::filesystem::path& file, const std::string& which) {
      if (!shown) return;
      // A render takes each tick's frame to the nearest tick, so a frame
      // less than half a tick late is as right.
      EXPECT_TRUE(shows_frame_within(file, "", path_, extent_, *shown - 0.002, *shown + 1.0 / 60, 960, 540, 0.9))
          << what << " " << which << "'s first frame";
    };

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
      first_frame_is_shown(path, "proxy");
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
    first_frame_is_shown(destination, "preview");
    // The answered duration is the saved file's own length.
    EXPECT_NEAR(preview->at("duration").as_double(), file_duration(destination), 1.0 / 30 + 1e-3) << what;
  }

  // The strip of three sampled frames: each of its 320x180 tiles shows the
  // frame on screen at 20 %, 50 % and 80 % of where the picture is (none
  // later than 50 ms before its end), fitted as a player shows it.
  void check_strip() {
    const std::string what = std::string(GetParam().name) + " strip";
    auto material = call("zor_local_material",
                         {{"account", "acct"}, {"libraryId", ids_.first}, {"assetId", ids_.second}, {"visual", true}});
    ASSERT_TRUE(material) << what << ": " << material.error();
    const auto bytes = base::base64_decode(material->at("inlineData").at("data").as_string());
    ASSERT_TRUE(bytes) << what;
    const auto strip = platform::testing::write_file(dir_ / "out" / "strip.jpg",
                                                     std::string(bytes->begin(), bytes->end()));
    EXPECT_EQ(output_of(shell_quoted(kRealFfprobe) + " -v error -show_entries stream=width,height -of csv=p=0 " +
                        shell_quoted(strip.string())),
              "960,180\n")
        << what;
    for (int i = 0; i < 3; ++i) {
      const auto [from, to] = sample_times(extent_, kFractions[i]);
      const double time = to;
      const std::string crop = "crop=320:180:" + std::to_string(320 * i) + ":0";
      EXPECT_TRUE(shows_frame_within(strip, crop, path_, extent_, from, to, 320, 180, 0.8)) << what << ": tile " << i;
      if (GetParam().has_shapes()) {
        const auto boxes = picture_boxes(strip, crop);
        ASSERT_EQ(boxes.size(), 1u) << what;
        EXPECT_TRUE(centred_at(boxes[0], GetParam().aspect_at(time), 320, 180))
            << what << ": tile " << i << " holds " << boxes[0].width << "x" << boxes[0].height << " at " << boxes[0].x
            << "," << boxes[0].y;
      }
    }
  }

  std::filesystem::path path_;
  Extent extent_;
  std::pair<std::string, std::string> ids_;
  int previews_ = 0;
};

TEST_P(RealFootageTest, EveryStretchHoldsWhatTheSourceShows) {
  const double end = extent_.duration, video_end = extent_.video_end;
  std::vector<Stretch> stretches = {
      {0, end, 1},                          // the whole file
      {1.5, 2.5, 0.25},                     // inside the still gap where there is one: the held frame throughout
      {std::max(end - 1.2, 0.0), end, 4},   // to the file's end
      {1.0, 1.004, 4},                      // shorter than one frame
      {0.1, 1.1, 1},                        // near the start, where no seek is made
  };
  if (video_end < end - 0.6) {
    stretches.push_back({std::max(video_end - 0.5, 0.0), end, 1});  // runs past the picture's end
    stretches.push_back({video_end + 0.3, end, 1});                 // only sound
  }
  if (extent_.video_start > 0.3) stretches.push_back({0, extent_.video_start - 0.1, 1});  // before the picture
  if (GetParam().shapes[1].aspect > 0) {
    // Across each change of the picture's size.
    for (const auto& shape : GetParam().shapes) {
      if (shape.from > 0) stretches.push_back({shape.from - 0.5, shape.from + 0.5, 1});
    }
  }
  for (const auto& stretch : stretches) check(stretch);
  // A stretch that starts shortly after the start shows the frame on screen
  // there first, not the file's first; one that starts in a still gap, the
  // last frame before the gap (at 29/30 s), not the next.
  if (end > 1.3) check({0.3, 1.3, 1}, 0.3);
  if (std::string_view(GetParam().name).starts_with("still_gap")) check({2.2, 2.8, 1}, 2.2);
  check_strip();
}

INSTANTIATE_TEST_SUITE_P(Shapes, RealFootageTest, ::testing::ValuesIn(kFootage),
                         [](const ::testing::TestParamInfo<Footage>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// A recording of forty minutes as a browser's recorder writes it, to a
// pipe: no duration, no index. The probe finds its length as a player
// does, from its last packet, and every command that reads it works.
struct LongRecording {
  const char* name;
  const char* codec;
  const char* format;
};

class LongRecordingTest : public testing::MediaToolsTest, public ::testing::WithParamInterface<LongRecording> {};

TEST_P(LongRecordingTest, IsMeasuredAndReadAtAnyLength) {
  const LongRecording& recording = GetParam();
  const auto path = dir_ / "lib" / recording.name;
  const auto piece = dir_ / ("piece" + path.extension().string());
  std::filesystem::create_directories(path.parent_path());
  const std::string make_piece = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=30:duration=10 " +
                                 std::string(recording.codec) + " -g 60 " + shell_quoted(piece.string()) +
                                 " </dev/null";
  ASSERT_EQ(std::system(make_piece.c_str()), 0) << make_piece;
  // The piece copied 240 times over, its metadata dropped.
  std::string make_long = "ffmpeg -nostdin -v error -y -stream_loop 239 -i " + shell_quoted(piece.string()) +
                          " -map_metadata -1 -c copy -f " + recording.format + " - </dev/null | cat > ";
  make_long.append(shell_quoted(path.string()));
  ASSERT_EQ(std::system(make_long.c_str()), 0) << make_long;
  const Extent extent = measure(path);
  ASSERT_NEAR(extent.video_end, 2400, 0.1);
  ASSERT_EQ(output_of(shell_quoted(kRealFfprobe) + " -v error -show_entries format=duration -of csv=p=0 " +
                      shell_quoted(path.string())),
            "N/A\n")
      << "the recording names a duration";
  const auto ids = asset(recording.name);
  const base::json::object which{{"account", "acct"}, {"libraryId", ids.first}, {"assetId", ids.second}};

  auto probed = call("zor_media_probe", which);
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_NEAR(probed->at("duration").as_double(), extent.video_end, 1e-3);

  for (const Stretch s : {Stretch{extent.video_end - 2, extent.video_end, 1}, Stretch{1500, 1501, 1}}) {
    auto args = which;
    args["start"] = s.in;
    args["end"] = s.out;
    auto proxy = call("zor_media_proxy", args);
    ASSERT_TRUE(proxy) << s.in << ": " << proxy.error();
    const auto frames = static_cast<double>(testing::decoded_frames(std::string(proxy->at("path").as_string())));
    EXPECT_LE(std::abs(frames - (s.out - s.in) * 30), 1.0) << s.in << ": decoded " << frames;
  }

  auto material = which;
  material["visual"] = true;
  auto strip = call("zor_local_material", material);
  ASSERT_TRUE(strip) << strip.error();
  const auto bytes = base::base64_decode(strip->at("inlineData").at("data").as_string());
  ASSERT_TRUE(bytes);
  const auto file = platform::testing::write_file(dir_ / "strip.jpg", std::string(bytes->begin(), bytes->end()));
  for (int i = 0; i < 3; ++i) {
    const auto [from, to] = sample_times(extent, kFractions[i]);
    EXPECT_TRUE(shows_frame_within(file, "crop=320:180:" + std::to_string(320 * i) + ":0", path, extent, from, to,
                                   320, 180, 0.8))
        << "tile " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, LongRecordingTest,
    ::testing::Values(LongRecording{"meeting.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 200k", "webm"},
                      LongRecording{"screen.mkv", "-c:v libx264 -preset veryfast -bf 3", "matroska"}),
    [](const ::testing::TestParamInfo<LongRecording>& info) { return std::string(info.param.format); });

}  // namespace
}  // namespace media
