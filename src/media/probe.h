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
  // Where the first video stream's frames lie, in seconds from the file's
  // first timestamp (where ffmpeg's -ss counts from): its first frame, and
  // the end of its last frame, as the file tells it or else as its last
  // packet ends (unknown only where no packet has a time). The sound can start
  // earlier and run longer, so a stretch inside `duration` can hold less
  // video than its length, or none.
  double video_start = 0;
  std::optional<double> video_end;

  // {duration, fps, width, height}, in that order (not the video's span).
  [[nodiscard]] base::json::object to_json() const;

  // Where a render of the stretch [in, out) starts: `in`, or the video's
  // first frame when that comes later. Nothing when the stretch ends before
  // the video begins. (Past the video's end the render itself tells: a
  // stream's own duration can be shorter than its frames run.)
  [[nodiscard]] std::optional<double> video_in_point(double in, double out) const;
};

// The parts before and after the first "/", or nullopt without one.
[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>> split_frame_rate(std::string_view text);
// numerator / denominator, or nullopt when either part is not a number.
[[nodiscard]] std::optional<double> parse_frame_rate(std::pair<std::string_view, std::string_view> parts);
// A decimal floating-point number filling the whole text (optional sign,
// exponent, and the words for infinity and not-a-number).
[[nodiscard]] std::optional<double> parse_decimal(std::string_view text);
// A Matroska duration tag, "H:MM:SS.fffffffff" (hours of any width, the
// fraction optional), in seconds; nothing for any other text.
[[nodiscard]] std::optional<double> parse_clock_time(std::string_view text);
// The end of the last of the packets that ffprobe lists one a line as
// "pts,duration" (either "N/A" when unknown), in seconds: the latest
// pts + duration, taken a line at a time, so a listing of any length is
// read without being kept. Nothing while no line had a pts.
class PacketEnd {
 public:
  void add(std::string_view line);
  [[nodiscard]] std::optional<double> end() const { return end_; }

 private:
  std::optional<double> end_;
};

// Resolves the source and runs ffprobe on it (limit 30 s, logs in "probe").
[[nodiscard]] std::expected<ProbeResult, std::string> probe_source(AccountMedia& media, const std::string& library_id,
                                                                   const std::string& asset_id,
                                                                   const std::atomic<bool>& cancel);

}  // namespace media
