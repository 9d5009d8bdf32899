// Running ffprobe and ffmpeg for a media job: finding them on PATH, starting
// them with their output in log files, watching them against the job's
// cancel flag and a time limit, and the argument list that renders one
// stretch of a video as a 960x540 H.264 part without sound.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "media/output_check.h"
#include "platform/file_io.h"

namespace media {

inline constexpr std::string_view kCancelledText = "工作已取消";
inline constexpr std::string_view kTimedOutText = "媒體工作逾時，請縮短片段後重試";
inline constexpr std::string_view kToolFailedText = "影片無法處理；請檢查影片是否損壞、編碼支援與磁碟空間";
inline constexpr std::string_view kOutputTooLargeText = "媒體資訊過大";
inline constexpr std::string_view kWindowRefusedText = "入出點、長度或速度不在允許範圍";
// A stretch that holds no frame of the video (only sound, before the video
// starts or after it ends) is outside what can be rendered.
inline constexpr std::string_view kNoVideoInStretchText = kWindowRefusedText;

// How often a running tool is checked against the cancel flag and its limit.
inline constexpr std::chrono::milliseconds kToolPollInterval{40};
// The most standard output a run may hand back.
inline constexpr std::size_t kMaxToolOutput = 1'048'576;
// The longest stretch of a source one render takes, in seconds.
inline constexpr double kMaxStretchSeconds = 120;

// The program file `name` in the first absolute folder of PATH that holds
// it, or the text that tells the user to install FFmpeg.
[[nodiscard]] std::expected<std::filesystem::path, std::string> find_tool_on_path(std::string_view name);

// Runs `program` with `args`, standard input from /dev/null and standard
// output and error into "stdout.log" and "stderr.log" of `log_folder`
// (created or truncated; never deleted). Refuses to start when `cancel` is
// set; kills the program when `cancel` is set while it runs or when it runs
// longer than `limit_seconds`. Answers the standard output (at most
// kMaxToolOutput bytes) after exit code 0, else a failure text. Blocks the
// job thread throughout.
[[nodiscard]] std::expected<std::string, std::string> run_media_tool(const std::filesystem::path& program,
                                                                     const std::vector<std::string>& args,
                                                                     const std::filesystem::path& log_folder,
                                                                     const std::atomic<bool>& cancel,
                                                                     std::uint64_t limit_seconds);

// The longest line run_media_tool_lines() hands on; a longer one is skipped.
inline constexpr std::size_t kMaxToolLine = 4096;

// Runs `program` as run_media_tool() does, and after exit code 0 hands its
// standard output to `line` one line at a time (without the line feed),
// read back from "stdout.log" a piece at a time: the output may be of any
// length, since nothing of it is kept here. A line longer than kMaxToolLine
// is skipped. Failures as run_media_tool(); a failed read of the log file
// answers the operating-system error's text.
[[nodiscard]] std::expected<void, std::string> run_media_tool_lines(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::filesystem::path& log_folder, const std::atomic<bool>& cancel, std::uint64_t limit_seconds,
    const std::function<void(std::string_view)>& line);

// How the output of a run gets its permission bits before it is moved into
// place: private to the user (the data folder's files), or those of the file
// it replaces (a file the user chose to overwrite).
enum class OutputMode { kPrivate, kOfReplaced };

// A tool's output that proved whole, open, with the frames it holds.
struct WholeOutput {
  platform::UniqueFd file;
  std::uint64_t frames = 0;
};

// Opens the output a tool left at `path` after exit code 0 when it is whole
// as `expected` (see whole_output_frames()); otherwise deletes it and
// answers kToolFailedText, like a failed run, or, for the render of a
// stretch, kNoVideoInStretchText when it is a whole MP4 without a video
// track (nothing of the stretch was video).
[[nodiscard]] std::expected<WholeOutput, std::string> open_whole_output(const std::filesystem::path& path,
                                                                       const OutputExpectation& expected);

// Moves the output a tool left at `partial` after exit code 0 onto
// `finished` (replacing it), once it has proved whole as `expected` (see
// is_whole_output()): it gets its mode, is flushed to the device, is
// renamed, and the folder is flushed. An output that is not whole is
// deleted and answers kToolFailedText, like a failed run; a failure to set
// the mode, to flush or to rename deletes it too and answers the
// operating-system error's text. Until the rename `finished` is untouched.
[[nodiscard]] std::expected<void, std::string> install_tool_output(const std::filesystem::path& partial,
                                                                   const std::filesystem::path& finished,
                                                                   const OutputExpectation& expected,
                                                                   OutputMode mode);

// Creates the file a tool is about to write at `path` (or empties the one
// an earlier run left there), private to the user (0600) whatever the
// umask. ffmpeg opens an existing output with O_TRUNC, which keeps the
// mode, so the output is never open to others, not even half-written or
// left by a killed program. A link at `path` is refused (ELOOP), never
// followed. A failure answers the operating-system error's text and leaves
// nothing at `path`.
[[nodiscard]] std::expected<void, std::string> create_tool_output(const std::filesystem::path& path);

// Runs ffmpeg with `args`, whose output file is `partial`, and on success
// installs `partial` as `finished` with install_tool_output(), private to
// the user. `partial` is made with create_tool_output() first. A failed
// run deletes `partial` and answers the runner's text.
[[nodiscard]] std::expected<void, std::string> render_with_ffmpeg(const std::vector<std::string>& args,
                                                                  const std::filesystem::path& partial,
                                                                  const std::filesystem::path& finished,
                                                                  const OutputExpectation& expected,
                                                                  const std::filesystem::path& log_folder,
                                                                  const std::atomic<bool>& cancel,
                                                                  std::uint64_t limit_seconds);

// Fixed-point text with exactly six decimals, correctly rounded (ties to
// even): 12.5 gives "12.500000".
[[nodiscard]] std::string six_decimals(double value);
// The shortest decimal text that reads back as `value`, without exponent and
// without a fraction when whole: 1 gives "1", 0.25 gives "0.25".
[[nodiscard]] std::string shortest_decimal(double value);

// Every render's frame rate (its filter's "fps=30").
inline constexpr double kRenderFps = 30;

// The frames a render of source[in, out) at `speed` holds at most: one for
// each tick of 1/30 s of its playing time (out - in) / speed, and at least
// one, so a stretch shorter than a frame still shows the frame on screen.
[[nodiscard]] std::uint64_t render_frame_limit(double in, double out, double speed);

// Before this point a seek would land at the file's start anyway, and in an
// AVI whose frames have no timestamps of their own (MPEG-4 with B-frames)
// it loses the first frames, so the input is read from the start instead.
inline constexpr double kSeekFloorSeconds = 0.5;

// How ffmpeg reads one input so that its filters see the frames around the
// time `at` (seconds, on the scale -ss counts on) with `at` at time 0: the
// frames before `at` too (a plain keyframe seek, none below
// kSeekFloorSeconds), so the frame on screen at `at` is among them. Its
// filters are never rebuilt when the picture changes size mid-stream: a
// rebuilt rate filter starts counting anew and adds frames.
struct InputFrom {
  std::vector<std::string> args;  // the input's options, before its "-i"
  std::string at_zero;            // the setpts expression that moves `at` to 0
};
[[nodiscard]] InputFrom input_from(double at);

// The filters that fit each frame into `width` x `height` as a player shows
// it: its pixels first made square by its sample aspect ratio, then scaled
// to fit, centred, padded to exactly that size, and marked square. Worked
// out again for every frame, so a picture whose size or shape changes
// mid-stream is fitted and centred at each of its shapes.
[[nodiscard]] std::string fit_filter(int width, int height);

// The ffmpeg arguments that render source[in, out) at `speed` into
// `destination` as a 960x540 H.264 video at 30 frames a second without
// sound (quality 30 for a proxy, 20 for an export part). Validates nothing.
//
// Output frame k shows the source frame on screen at in + k * speed / 30,
// as a player would show it: a still gap, dropped frames or a variable rate
// hold the frame before, also when the stretch starts inside a gap (so the
// seek is a plain keyframe seek, and the frames before `in` reach the rate
// filter). The output is cut at render_frame_limit() frames, so a frame held
// past `out` never lengthens it; it ends sooner only where the video does.
// Times are on the scale -ss counts on, from the file's first timestamp.
[[nodiscard]] std::vector<std::string> clip_render_args(const std::filesystem::path& source,
                                                        const std::filesystem::path& destination, double in, double out,
                                                        double speed, bool proxy);

// What a render by clip_render_args() of source[in, out) at `speed` must
// hold: at most render_frame_limit() frames; and, where the source's video
// is known to end (`video_end`), at least the frames up to that end, less
// one frame and one source frame's length at 30 frames a second (the last
// frame's own length is the container's word). Sources faster than 30
// frames a second count as 30, so a bogus rate cannot narrow the range.
// `in` must not lie before the video's first frame
// (ProbeResult::video_in_point()).
[[nodiscard]] OutputExpectation clip_render_expectation(double in, double out, double speed, double source_fps,
                                                        std::optional<double> video_end);

// The clip member `key` as a finite number, or "無效的 " + key.
[[nodiscard]] std::expected<double, std::string> clip_number(const base::json::value& clip, std::string_view key);

// Whether [in, out) is a stretch of a source of `duration` seconds that one
// render may take: all finite, 0 <= in < out, out at most 1 ms past the end,
// and at most kMaxStretchSeconds long.
[[nodiscard]] bool stretch_allowed(double duration, double in, double out);

}  // namespace media
