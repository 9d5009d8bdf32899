/*
 * Turns a single-range HTTP Range value into a ByteRange for a file of known size, falling back to
 * the whole file for any form it does not accept.
 */
#include "framework/gtk/byte_range.h"

#include <charconv>

namespace framework::gtk {
namespace {

// Only spaces and tabs count as padding.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // For an unsigned type from_chars takes no sign and reports overflow, so "-5", "+5", "5x" and
  // values past 2^64-1 give nullopt.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

ByteRange parse_byte_range(std::optional<std::string_view> header, std::uint64_t size) {
  ByteRange whole{ByteRange::Kind::kWhole, 0, size};
  if (!header) return whole;
  std::string_view ranges = trim(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (!ranges.starts_with(kUnit)) return whole;
  ranges = trim(ranges.substr(kUnit.size()));
  if (ranges.find(',') != std::string_view::npos) return whole;
  const auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view first_text = trim(ranges.substr(0, dash));
  const std::string_view last_text = trim(ranges.substr(dash + 1));

  const ByteRange unsatisfiable{ByteRange::Kind::kUnsatisfiable, 0, 0};
  if (first_text.empty()) {
    // A suffix: the last n bytes.
    auto suffix = parse_decimal(last_text);
    if (!suffix) return whole;
    // With size 1000, "bytes=-200" gives first 800 and length 200, while "bytes=-5000" clamps to
    // all 1000 bytes from 0.
    if (*suffix == 0 || size == 0) return unsatisfiable;
    const std::uint64_t length = *suffix < size ? *suffix : size;
    return ByteRange{ByteRange::Kind::kPartial, size - length, length};
  }
  auto first = parse_decimal(first_text);
  if (!first) return whole;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto parsed = parse_decimal(last_text);
    if (!parsed || *parsed < *first) return whole;
    // With size 1000, "bytes=500-" and "bytes=500-5000" both end at byte 999, giving first 500 and
    // length 500.
    if (*parsed < last) last = *parsed;
  }
  // A start at or past the end is unsatisfiable, and so is any start on an empty file.
  if (*first >= size) return unsatisfiable;
  return ByteRange{ByteRange::Kind::kPartial, *first, last - *first + 1};
}

}  // namespace framework::gtk
