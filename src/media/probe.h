// Probing a source video with ffprobe: its duration, frame rate and picture
// size.
#pragma once

#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "media/account_media.h"

namespace media {

struct ProbeResult {
  double duration = 0;  // seconds, positive and finite
  double fps = 30;      // the first video stream's average rate, else 30
  base::json::value width;   // as ffprobe wrote it; null without a video stream
  base::json::value height;
  // The first video stream's own duration, when ffprobe gives one: a
  // stretch past it renders fewer frames.
  std::optional<double> video_duration;

  // {duration, fps, width, height}, in that order (not video_duration).
  [[nodiscard]] base::json::object to_json() const;
};

// The parts before and after the first "/", or nullopt without one.
[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>> split_frame_rate(std::string_view text);
// numerator / denominator, or nullopt when either part is not a number.
[[nodiscard]] std::optional<double> parse_frame_rate(std::pair<std::string_view, std::string_view> parts);
// A decimal floating-point number filling the whole text (optional sign,
// exponent, and the words for infinity and not-a-number).
[[nodiscard]] std::optional<double> parse_decimal(std::string_view text);

// Resolves the source and runs ffprobe on it (limit 30 s, logs in "probe").
[[nodiscard]] std::expected<ProbeResult, std::string> probe_source(AccountMedia& media, const std::string& library_id,
                                                                   const std::string& asset_id,
                                                                   const std::atomic<bool>& cancel);

}  // namespace media
