// Whether a file a tool wrote is whole. ffmpeg can exit with code 0 after
// a failed write (a full disk while it writes the trailer), so its exit
// code alone is no proof that the output it leaves is usable.
#pragma once

#include <filesystem>

namespace media {

enum class OutputFormat { kMp4, kJpeg };

// Whether the regular file open at `fd` is whole: for kMp4 its top-level
// boxes tile the file exactly (a size of 1 takes the 64-bit size that
// follows the type, a size of 0 runs to the end of the file) and include
// "ftyp", "moov" and "mdat"; for kJpeg it starts with SOI (FF D8) and ends
// with EOI (FF D9). A read failure counts as not whole.
[[nodiscard]] bool is_whole_output(int fd, OutputFormat format);

// The same for the file at `path`; anything that is not a readable regular
// file is not whole.
[[nodiscard]] bool is_whole_output(const std::filesystem::path& path, OutputFormat format);

}  // namespace media
