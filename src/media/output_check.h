// Whether a file a tool wrote is whole, that is playable. ffmpeg can exit
// with code 0 after a failed write (a full disk while it rewrites the file
// for +faststart), leaving boxes that tile the file around a garbage index
// and no decodable frame, so neither its exit code nor the outer boxes are
// proof that the output is usable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace media {

enum class OutputFormat { kMp4, kJpeg };

// What an output must be: its format and, for an MP4, how many video frames
// it must hold (never fewer than one).
struct OutputExpectation {
  OutputFormat format = OutputFormat::kMp4;
  std::uint64_t min_frames = 1;
  std::uint64_t max_frames = 0;
  // A render of one stretch of a source: a whole MP4 without a video track
  // means the stretch held no video (see whole_mp4_video_frames()). For any
  // other output it is a failure like a torn file.
  bool of_stretch = false;
};

inline constexpr OutputExpectation kJpegOutput{OutputFormat::kJpeg};

// An MP4 whose frame count lies strictly within `tolerance` of
// [low, high]: more than low - tolerance and less than high + tolerance.
[[nodiscard]] OutputExpectation mp4_with_frames(double low, double high, double tolerance);

// The number of video frames of the MP4 open at `fd` when it is playable:
// its box tree is whole down to the sample tables (every box fills its
// parent exactly), its first video track's tables (stsd, stts, stsc, stsz
// or stz2, stco or co64) are well formed and agree on one count of at least
// one sample, and every sample lies inside an mdat box's payload. Else, and
// on a read failure, nothing. Reads the index (moov) and the box headers
// only, never the media data.
[[nodiscard]] std::optional<std::uint64_t> playable_video_frames(int fd);

// The same for an MP4 that may hold no video track: its video frames, 0
// when its boxes are whole but it has no video track (what ffmpeg writes,
// exiting with 0, when it had no frame to encode), nothing when it is not
// whole.
[[nodiscard]] std::optional<std::uint64_t> whole_mp4_video_frames(int fd);

// Whether the regular file open at `fd` is whole: for kMp4 playable (see
// playable_video_frames()) with a frame count inside the expectation's
// range; for kJpeg one baseline, extended or progressive Huffman-coded
// JPEG image from SOI to EOI as a decoder needs it: marker segments that
// stay inside the file, one frame header, the quantisation and Huffman
// tables each scan uses defined before it, entropy-coded data after each
// scan header, and EOI as the file's last two bytes. A read failure counts
// as not whole.
[[nodiscard]] bool is_whole_output(int fd, const OutputExpectation& expected);

// The same check, answering what the output holds when it is whole: an
// MP4's video frames, or 1 for a JPEG image.
[[nodiscard]] std::optional<std::uint64_t> whole_output_frames(int fd, const OutputExpectation& expected);

// The same for the file at `path`; anything that is not a readable regular
// file is not whole.
[[nodiscard]] bool is_whole_output(const std::filesystem::path& path, const OutputExpectation& expected);

}  // namespace media
