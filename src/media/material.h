// Material extraction: one listed file handed to the page as material for an
// AI request. Images and PDF documents come back inline in Base64, UTF-8
// text as text, videos as their probe data with an optional strip of three
// sampled frames.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "framework/invocation.h"
#include "media/account_media.h"

namespace media {

inline constexpr std::size_t kInlineReadLimit = 2'097'152;
inline constexpr std::size_t kTextReadLimit = 524'288;

// The whole file when its size (read first) is at most `limit`, else the
// over-limit text; metadata and read failures give the operating-system
// error's text.
[[nodiscard]] std::expected<std::string, std::string> read_file_limited(const std::filesystem::path& path,
                                                                        std::size_t limit);

// The per-input filter texts of the strip's inputs, input i sampled at
// times[i] (read as input_from() reads it): the frame on screen then, fitted
// into 320x180 as a player shows it and padded to exactly that.
[[nodiscard]] std::vector<std::string> build_frame_filter_texts(std::span<const double> times);
// Appends ";[v0][v1][v2]hstack=inputs=3[out]".
[[nodiscard]] std::string append_hstack_filter(std::string text);

// The three sample times of a video whose picture lies at `start` to `end`
// seconds: at 20 %, 50 % and 80 % of that span, none later than 50 ms
// before its end (nor before its start).
[[nodiscard]] std::array<double, 3> frame_sample_times(double start, double end);

// The MaterialResult of the asset, or a failure text. The caller holds the
// partitions lock.
[[nodiscard]] framework::Reply read_material(AccountMedia& media, const std::string& library_id,
                                             const std::string& asset_id, bool visual,
                                             const std::atomic<bool>& cancel);

}  // namespace media
