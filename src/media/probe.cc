#include "media/probe.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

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

std::expected<ProbeResult, std::string> probe_source(AccountMedia& media, const std::string& library_id,
                                                     const std::string& asset_id, const std::atomic<bool>& cancel) {
  auto source = resolve_source(media, library_id, asset_id);
  if (!source) return std::unexpected(std::move(source.error()));
  const auto log_folder = media.folder / "probe";
  if (auto made = platform::create_private_folders(log_folder); !made) return os_failure(made.error());

  auto program = find_tool_on_path("ffprobe");
  if (!program) return std::unexpected(std::move(program.error()));
  auto output = run_media_tool(*program,
                               {"-v", "error", "-protocol_whitelist", "file,pipe", "-select_streams", "v:0",
                                "-show_entries", "format=duration:stream=width,height,avg_frame_rate,duration", "-of",
                                "json", source->path.string()},
                               log_folder, cancel, kProbeLimitSeconds);
  if (!output) return std::unexpected(std::move(output.error()));
  auto root = base::json::parse(*output);
  if (!root) return std::unexpected(std::move(root.error()));

  const base::json::value* streams = member_of(&*root, "streams");
  const base::json::value* stream = nullptr;
  if (streams != nullptr && streams->is_array() && !streams->as_array().empty()) stream = &streams->as_array()[0];

  const base::json::value* duration_text = string_member(member_of(&*root, "format"), "duration");
  if (duration_text == nullptr) duration_text = string_member(stream, "duration");
  if (duration_text == nullptr) return std::unexpected(std::string(kNoDurationText));
  const auto duration = parse_decimal(duration_text->as_string());
  if (!duration || !(*duration > 0) || !std::isfinite(*duration)) return std::unexpected(std::string(kNoDurationText));

  ProbeResult result;
  result.duration = *duration;
  if (const auto* rate = string_member(stream, "avg_frame_rate")) {
    if (auto parts = split_frame_rate(rate->as_string())) {
      if (auto fps = parse_frame_rate(*parts); fps && *fps > 0 && std::isfinite(*fps)) result.fps = *fps;
    }
  }
  if (const auto* text = string_member(stream, "duration")) {
    if (auto own = parse_decimal(text->as_string()); own && *own >= 0 && std::isfinite(*own)) {
      result.video_duration = *own;
    }
  }
  if (const auto* width = member_of(stream, "width")) result.width = *width;
  if (const auto* height = member_of(stream, "height")) result.height = *height;
  return result;
}

}  // namespace media
