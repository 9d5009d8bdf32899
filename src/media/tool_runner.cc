#include "media/tool_runner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

#include "media/os_failure.h"
#include "media/paths.h"
#include "platform/durable_file.h"
#include "platform/exit_cleanup.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/path_search.h"
#include "platform/private_storage.h"
#include "platform/process.h"

namespace media {
namespace {

// Closes the log descriptors once the child has its own copies.
struct LogFile {
  int fd = -1;
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() {
    if (fd >= 0) ::close(fd);
  }
};

std::string format_double(double value, std::chars_format format, int precision) {
  char buffer[400];  // the longest fixed form of a double is about 330 characters
  const auto result = precision < 0 ? std::to_chars(buffer, buffer + sizeof buffer, value, format)
                                    : std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::expected<std::filesystem::path, std::string> find_tool_on_path(std::string_view name) {
  if (auto found = platform::find_program_on_path(name)) return *found;
  return std::unexpected("找不到 " + std::string(name) + "。請先安裝 FFmpeg；仍可使用素材清單與人工交付單。");
}

namespace {

// Runs the tool as run_media_tool() describes, up to its end: after exit
// code 0 the log file that holds its standard output, else the failure text.
std::expected<std::filesystem::path, std::string> run_to_exit(const std::filesystem::path& program,
                                                              const std::vector<std::string>& args,
                                                              const std::filesystem::path& log_folder,
                                                              const std::atomic<bool>& cancel,
                                                              std::uint64_t limit_seconds) {
  if (cancel.load()) return std::unexpected(std::string(kCancelledText));
  auto stdout_path = log_folder / "stdout.log";
  LogFile out, err;
  auto opened = platform::open_for_writing(stdout_path);
  if (!opened) return os_failure(opened.error());
  out.fd = *opened;
  opened = platform::open_for_writing(log_folder / "stderr.log");
  if (!opened) return os_failure(opened.error());
  err.fd = *opened;

  auto child = platform::ChildProcess::spawn(
      {.program = program, .args = args, .stdout_fd = out.fd, .stderr_fd = err.fd});
  if (!child) return os_failure(child.error());
  const auto started = std::chrono::steady_clock::now();
  const auto limit = std::chrono::seconds(limit_seconds);

  while (!cancel.load()) {
    if (std::chrono::steady_clock::now() - started > limit) break;
    auto ended = child->try_wait();
    if (!ended) return os_failure(ended.error());
    if (*ended) {
      if (**ended != 0) return std::unexpected(std::string(kToolFailedText));
      return stdout_path;
    }
    // Wakes early when the tool ends, so its answer is not held back.
    child->await_exit(kToolPollInterval);
  }
  child->kill();
  (void)child->wait();
  return std::unexpected(std::string(cancel.load() ? kCancelledText : kTimedOutText));
}

}  // namespace

std::expected<std::string, std::string> run_media_tool(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       const std::filesystem::path& log_folder,
                                                       const std::atomic<bool>& cancel, std::uint64_t limit_seconds) {
  const auto stdout_path = run_to_exit(program, args, log_folder, cancel, limit_seconds);
  if (!stdout_path) return std::unexpected(stdout_path.error());
  auto output = platform::read_file(*stdout_path, kMaxToolOutput + 1);
  if (!output) return os_failure(output.error());
  if (output->size() > kMaxToolOutput) return std::unexpected(std::string(kOutputTooLargeText));
  return std::move(*output);
}

std::expected<void, std::string> run_media_tool_lines(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      const std::filesystem::path& log_folder,
                                                      const std::atomic<bool>& cancel, std::uint64_t limit_seconds,
                                                      const std::function<void(std::string_view)>& line) {
  const auto stdout_path = run_to_exit(program, args, log_folder, cancel, limit_seconds);
  if (!stdout_path) return std::unexpected(stdout_path.error());
  auto file = platform::open_for_reading(*stdout_path);
  if (!file) return os_failure(file.error());
  // One piece of the output at a time, plus the start of a line that runs
  // on into the next piece.
  std::vector<std::uint8_t> piece(65'536);
  std::string pending;
  bool overlong = false;  // the line under way passed kMaxToolLine: skipped
  while (true) {
    auto got = platform::read_fully(file->get(), piece);
    if (!got) return os_failure(got.error());
    std::string_view rest(reinterpret_cast<const char*>(piece.data()), *got);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view part = rest.substr(0, end);
      if (!overlong && pending.size() + part.size() > kMaxToolLine) {
        overlong = true;
        pending.clear();
      }
      if (!overlong) pending += part;
      if (end == std::string_view::npos) break;
      if (!overlong) line(pending);
      pending.clear();
      overlong = false;
      rest.remove_prefix(end + 1);
    }
    if (*got < piece.size()) break;
  }
  if (!overlong && !pending.empty()) line(pending);
  return {};
}

std::expected<WholeOutput, std::string> open_whole_output(const std::filesystem::path& path,
                                                         const OutputExpectation& expected) {
  auto file = platform::open_regular_file(path, O_RDONLY);
  const auto frames = file ? whole_output_frames(file->get(), expected) : std::nullopt;
  // A missing or torn output is the tool's failure, whatever its exit code;
  // a whole one without a video track had no frame to show.
  if (!frames) {
    const bool no_video = file && expected.format == OutputFormat::kMp4 && expected.of_stretch &&
                          whole_mp4_video_frames(file->get()) == std::optional<std::uint64_t>(0);
    (void)platform::remove_file(path);
    return std::unexpected(std::string(no_video ? kNoVideoInStretchText : kToolFailedText));
  }
  return WholeOutput{std::move(*file), *frames};
}

std::expected<void, std::string> install_tool_output(const std::filesystem::path& partial,
                                                     const std::filesystem::path& finished,
                                                     const OutputExpectation& expected, OutputMode mode) {
  auto whole = open_whole_output(partial, expected);
  if (!whole) return std::unexpected(std::move(whole.error()));
  platform::UniqueFd& file = whole->file;
  auto prepared = mode == OutputMode::kPrivate ? platform::restrict_file_to_owner(file.get())
                                               : platform::adopt_mode_of_replaced(file.get(), finished);
  if (prepared) prepared = platform::sync_file(file.get());
  if (prepared) prepared = file.close();
  if (!prepared) {
    (void)platform::remove_file(partial);
    return os_failure(prepared.error());
  }
  if (auto moved = platform::move_replacing(partial, finished, /*write_through=*/true); !moved) {
    // Nothing else would ever delete it. After a rename that went through
    // (only the folder flush failed) the name is gone already.
    (void)platform::remove_file(partial);
    return os_failure(moved.error());
  }
  return {};
}

std::expected<void, std::string> create_tool_output(const std::filesystem::path& path) {
  auto file = platform::open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, platform::kPrivateFileMode);
  if (!file) return os_failure(file.error());
  // The umask may have narrowed the mode below what the tool needs, and an
  // emptied leftover keeps whatever mode it had.
  auto made = platform::restrict_file_to_owner(file->get());
  if (made) made = file->close();
  if (!made) {
    (void)platform::remove_file(path);
    return os_failure(made.error());
  }
  return {};
}

std::expected<void, std::string> render_with_ffmpeg(const std::vector<std::string>& args,
                                                    const std::filesystem::path& partial,
                                                    const std::filesystem::path& finished,
                                                    const OutputExpectation& expected,
                                                    const std::filesystem::path& log_folder,
                                                    const std::atomic<bool>& cancel, std::uint64_t limit_seconds) {
  auto program = find_tool_on_path("ffmpeg");
  if (!program) return std::unexpected(std::move(program.error()));
  // A half-rendered file must not outlive a process that ends meanwhile.
  const platform::ExitRemoval partial_at_exit(partial);
  if (auto created = create_tool_output(partial); !created) return created;
  if (auto ran = run_media_tool(*program, args, log_folder, cancel, limit_seconds); !ran) {
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    return std::unexpected(std::move(ran.error()));
  }
  return install_tool_output(partial, finished, expected, OutputMode::kPrivate);
}

std::string six_decimals(double value) { return format_double(value, std::chars_format::fixed, 6); }

std::string shortest_decimal(double value) { return format_double(value, std::chars_format::fixed, -1); }

std::uint64_t render_frame_limit(double in, double out, double speed) {
  // The ticks k with k / 30 < (out - in) / speed; the small allowance keeps
  // a whole number of ticks that arithmetic left a hair above from gaining
  // one.
  const double ticks = std::ceil((out - in) / speed * kRenderFps - 1e-6);
  return ticks >= 1 ? static_cast<std::uint64_t>(ticks) : 1;
}

InputFrom input_from(double at) {
  InputFrom input{{"-reinit_filter", "0"}, "PTS"};
  // After a seek ffmpeg's timestamps start at `at`; without one the filter
  // moves them there.
  if (at >= kSeekFloorSeconds) {
    input.args.insert(input.args.end(), {"-noaccurate_seek", "-ss", six_decimals(at)});
  } else {
    input.at_zero = "(PTS-" + six_decimals(at) + "/TB)";
  }
  return input;
}

std::string fit_filter(int width, int height) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  // iw*sar is the picture's width as shown (sar is 1 where the file gives
  // none). The sizes are worked out for every frame (eval=frame), and so is
  // the pad's offset.
  return "scale=w='max(1,round(min(" + w + "," + h + "*iw*sar/ih)))':h='max(1,round(min(" + h + "," + w +
         "*ih/(iw*sar))))':eval=frame,pad=" + w + ":" + h + ":(ow-iw)/2:(oh-ih)/2:eval=frame,setsar=1";
}

std::vector<std::string> clip_render_args(const std::filesystem::path& source,
                                          const std::filesystem::path& destination, double in, double out,
                                          double speed, bool proxy) {
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-threads", "2", "-filter_threads", "1",
                                   "-protocol_whitelist", "file,pipe"};
  const InputFrom input = input_from(in);
  args.insert(args.end(), input.args.begin(), input.args.end());
  // The rate filter gives each tick from `in` (0) on the frame on screen
  // then: the latest one at or before it, the frames before `in` included;
  // should the first frame come after `in` (a seek that lands late, a
  // first frame whose time the container does not say), the ticks before
  // it show that frame. The last frame stays on screen to its end, so a
  // tick before that end shows it however little of the frame is left (one
  // short frame at four times the speed still fills a tick). The trim ends
  // the output at its last tick. Both come before the scaling, which then
  // works on the frames kept only. The paths go over as their bytes: a name
  // that is not UTF-8 must still name its file.
  args.insert(args.end(),
              {"-i", source.string(), "-map", "0:v:0", "-vf",
               "setpts=" + input.at_zero + "/" + shortest_decimal(speed) +
                   ",fps=30:start_time=0:eof_action=pass,trim=end_pts=" +
                   std::to_string(render_frame_limit(in, out, speed)) + "," + fit_filter(960, 540),
               "-an", "-c:v", "libx264", "-preset", "veryfast", "-crf", proxy ? "30" : "20", "-pix_fmt", "yuv420p",
               "-movflags", "+faststart", destination.string()});
  return args;
}

OutputExpectation clip_render_expectation(double in, double out, double speed, double source_fps,
                                          std::optional<double> video_end) {
  OutputExpectation expected{OutputFormat::kMp4, 1, render_frame_limit(in, out, speed), /*of_stretch=*/true};
  if (!video_end || !(*video_end > in)) return expected;
  const double covered = (std::min(out, *video_end) - in) / speed * kRenderFps;
  const double tolerance = 1 + kRenderFps / (std::min(source_fps, kRenderFps) * speed);
  const double least = std::floor(covered - tolerance) + 1;
  if (least > 1) expected.min_frames = std::min(static_cast<std::uint64_t>(least), expected.max_frames);
  return expected;
}

std::expected<double, std::string> clip_number(const base::json::value& clip, std::string_view key) {
  const auto refused = [&] { return std::unexpected("無效的 " + std::string(key)); };
  const base::json::object* object = clip.if_object();
  const base::json::value* member = object != nullptr ? object->if_contains(key) : nullptr;
  if (member == nullptr) return refused();
  double number;
  if (member->is_double()) {
    number = member->get_double();
  } else if (member->is_int64()) {
    number = static_cast<double>(member->get_int64());
  } else if (member->is_uint64()) {
    number = static_cast<double>(member->get_uint64());
  } else {
    return refused();
  }
  if (!std::isfinite(number)) return refused();
  return number;
}

bool stretch_allowed(double duration, double in, double out) {
  return std::isfinite(duration) && std::isfinite(in) && std::isfinite(out) && in >= 0 && in < out &&
         out <= duration + 0.001 && out - in <= kMaxStretchSeconds;
}

}  // namespace media
