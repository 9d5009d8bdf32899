#include "media/probe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "media/os_failure.h"
#include "media/paths.h"
#include "media/source.h"
#include "media/tool_runner.h"
#include "platform/private_storage.h"

namespace media {
namespace {

constexpr std::uint64_t kProbeLimitSeconds = 30;
constexpr std::string_view kNoDurationText = "無法讀取影片長度或沒有影像軌";

const base::json::value* member_of(const base::json::value* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  return object->as_object().if_contains(key);
}

const base::json::value* string_member(const base::json::value* object, std::string_view key) {
  const base::json::value* member = member_of(object, key);
  return member != nullptr && member->is_string() ? member : nullptr;
}

}  // namespace

base::json::object ProbeResult::to_json() const {
  base::json::object out;
  out["duration"] = duration;
  out["fps"] = fps;
  out["width"] = width;
  out["height"] = height;
  return out;
}

std::optional<std::pair<std::string_view, std::string_view>> split_frame_rate(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::pair(text.substr(0, slash), text.substr(slash + 1));
}

std::optional<double> parse_frame_rate(std::pair<std::string_view, std::string_view> parts) {
  auto numerator = parse_decimal(parts.first);
  auto denominator = parse_decimal(parts.second);
  if (!numerator || !denominator) return std::nullopt;
  return *numerator / *denominator;
}

std::optional<double> parse_decimal(std::string_view text) {
  // from_chars takes no "+"; a second sign after it is still refused.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  // Out of range, from_chars leaves the value alone; strtod gives infinity
  // or zero for the same (already checked) text, and both then fail the
  // callers' rules.
  if (error == std::errc::result_out_of_range) return std::strtod(std::string(text).c_str(), nullptr);
  if (error != std::errc()) return std::nullopt;
  return value;
}

std::optional<double> ProbeResult::video_in_point(double in, double out) const {
  const double point = std::max(in, video_start);
  if (!(point < out)) return std::nullopt;
  return point;
}

std::optional<double> parse_clock_time(std::string_view text) {
  // H:MM:SS.fffffffff: hours, then minutes and seconds of two digits each.
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (first == 0 || second != first + 3 || text.size() < second + 3) return std::nullopt;
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view hours = text.substr(0, first), minutes = text.substr(first + 1, 2);
  const std::string_view seconds = text.substr(second + 1);
  const std::string_view whole = seconds.substr(0, seconds.find('.'));
  const std::string_view fraction = whole.size() < seconds.size() ? seconds.substr(whole.size() + 1) : "0";
  if (!digits(hours) || !digits(minutes) || whole.size() != 2 || !digits(whole) || !digits(fraction)) {
    return std::nullopt;
  }
  const auto h = parse_decimal(hours), m = parse_decimal(minutes), sec = parse_decimal(seconds);
  if (!h || !m || !sec || *m >= 60 || *sec >= 60) return std::nullopt;
  return *h * 3600 + *m * 60 + *sec;
}

void PacketEnd::add(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::size_t comma = line.find(',');
  const auto pts = parse_decimal(line.substr(0, comma));
  if (!pts || !std::isfinite(*pts)) return;
  const auto length = comma == std::string_view::npos ? std::nullopt : parse_decimal(line.substr(comma + 1));
  const double packet_end = *pts + (length && *length > 0 && std::isfinite(*length) ? *length : 0);
  if (!end_ || packet_end > *end_) end_ = packet_end;
}

namespace {

// ffprobe's arguments that print `entries` of the first video stream of
// `source` in `format`, reading from `read_from` on when given.
std::vector<std::string> ffprobe_args(const std::filesystem::path& source, std::string entries, std::string format,
                                      std::optional<std::string> read_from = std::nullopt) {
  std::vector<std::string> args = {"-v", "error", "-protocol_whitelist", "file,pipe", "-select_streams", "v:0"};
  if (read_from) args.insert(args.end(), {"-read_intervals", std::move(*read_from)});
  args.insert(args.end(), {"-show_entries", std::move(entries), "-of", std::move(format), source.string()});
  return args;
}

// Where the first video stream's last packet ends, on the file's clock, as
// ffprobe lists the packets; nothing when it lists none with a time. The
// listing starts from a seek far past the end, which lands on the last
// keyframe, so a recording of any length is listed from there; where that
// lists nothing (a file that cannot seek fails it), every packet is
// listed, in one pass. Only the latest end is kept of the listing.
std::expected<std::optional<double>, std::string> last_video_packet_end(const std::filesystem::path& program,
                                                                        const std::filesystem::path& source,
                                                                        const std::filesystem::path& log_folder,
                                                                        const std::atomic<bool>& cancel) {
  for (const bool from_the_end : {true, false}) {
    PacketEnd end;
    auto listed = run_media_tool_lines(
        program,
        ffprobe_args(source, "packet=pts_time,duration_time", "csv=p=0",
                     from_the_end ? std::optional<std::string>("9999999%") : std::nullopt),
        log_folder, cancel, kProbeLimitSeconds, [&](std::string_view line) { end.add(line); });
    if (!listed && !(from_the_end && listed.error() == kToolFailedText)) return std::unexpected(std::move(listed.error()));
    if (listed && end.end()) return end.end();
  }
  return std::nullopt;
}

}  // namespace

std::expected<ProbeResult, std::string> probe_source(AccountMedia& media, const std::string& library_id,
                                                     const std::string& asset_id, const std::atomic<bool>& cancel) {
  auto source = resolve_source(media, library_id, asset_id);
  if (!source) return std::unexpected(std::move(source.error()));
  const auto log_folder = media.folder / "probe";
  if (auto made = platform::create_private_folders(log_folder); !made) return os_failure(made.error());

  auto program = find_tool_on_path("ffprobe");
  if (!program) return std::unexpected(std::move(program.error()));
  // Besides the durations and the picture: where the stream's frames start
  // and end on the scale ffmpeg's -ss counts on (the file's first
  // timestamp), Matroska's DURATION tag included, since Matroska gives no
  // stream duration of its own.
  auto output = run_media_tool(*program,
                               ffprobe_args(source->path,
                                            "format=duration,start_time:stream=width,height,avg_frame_rate,duration,"
                                            "start_time:stream_tags=DURATION",
                                            "json"),
                               log_folder, cancel, kProbeLimitSeconds);
  if (!output) return std::unexpected(std::move(output.error()));
  auto root = base::json::parse(*output);
  if (!root) return std::unexpected(std::move(root.error()));

  const base::json::value* format = member_of(&*root, "format");
  const base::json::value* streams = member_of(&*root, "streams");
  const base::json::value* stream = nullptr;
  if (streams != nullptr && streams->is_array() && !streams->as_array().empty()) stream = &streams->as_array()[0];
  const auto number = [](const base::json::value* object, std::string_view key) -> std::optional<double> {
    const base::json::value* text = string_member(object, key);
    if (text == nullptr) return std::nullopt;
    auto value = parse_decimal(text->as_string());
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
  };
  // Both starts are on the file's own clock; -ss counts from the file's.
  const double file_start = number(format, "start_time").value_or(0);
  const auto stream_start = number(stream, "start_time");

  ProbeResult result;
  if (stream_start) result.video_start = std::max(0.0, *stream_start - file_start);
  if (const auto own = number(stream, "duration"); own && *own >= 0) {
    result.video_end = stream_start.value_or(file_start) - file_start + *own;
  } else if (const auto* tag = string_member(member_of(stream, "tags"), "DURATION")) {
    // Written as the end of the stream's last frame on the file's clock.
    if (const auto end = parse_clock_time(tag->as_string())) result.video_end = *end - file_start;
  }

  const base::json::value* duration_text = string_member(format, "duration");
  if (duration_text == nullptr) duration_text = string_member(stream, "duration");
  if (duration_text != nullptr) {
    const auto duration = parse_decimal(duration_text->as_string());
    if (!duration || !(*duration > 0) || !std::isfinite(*duration)) return std::unexpected(std::string(kNoDurationText));
    result.duration = *duration;
  } else if (stream == nullptr) {
    return std::unexpected(std::string(kNoDurationText));
  }
  // A recording written to a pipe (a browser's recorder, one cut short)
  // names no duration anywhere, yet plays: its length is where its last
  // frame ends, as a player finds it. Where only the video's end is
  // unknown, it is found the same way.
  if (stream != nullptr && (duration_text == nullptr || !result.video_end)) {
    auto end = last_video_packet_end(*program, source->path, log_folder, cancel);
    if (!end) {
      // A file that names its length probes as before should its packets
      // not list: the listing adds only where its video ends. A cancel is
      // a cancel all the same.
      if (duration_text == nullptr || end.error() == kCancelledText) return std::unexpected(std::move(end.error()));
    } else if (duration_text == nullptr) {
      if (!*end || !(**end - file_start > 0)) return std::unexpected(std::string(kNoDurationText));
      result.duration = **end - file_start;
      result.video_end = result.duration;
    } else if (*end) {
      result.video_end = **end - file_start;
    }
  }

  if (const auto* rate = string_member(stream, "avg_frame_rate")) {
    if (auto parts = split_frame_rate(rate->as_string())) {
      if (auto fps = parse_frame_rate(*parts); fps && *fps > 0 && std::isfinite(*fps)) result.fps = *fps;
    }
  }
  if (const auto* width = member_of(stream, "width")) result.width = *width;
  if (const auto* height = member_of(stream, "height")) result.height = *height;
  return result;
}

}  // namespace media
