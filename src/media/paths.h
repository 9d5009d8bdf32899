// How the library turns paths into text and compares them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace media {

// The path's bytes as UTF-8 text, every ill-formed sequence replaced by
// U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// The root marker "/" (when the path is absolute), then the names, without
// empty components and "." markers; ".." stays a component.
[[nodiscard]] std::vector<std::string_view> path_components(const std::string& text);

// The text after the last "." of a file name; none when the name has no "."
// or its only "." is its first character (".json"). "name." gives "".
[[nodiscard]] std::optional<std::string_view> name_extension(std::string_view name);

// ASCII letters lower-cased, every other byte unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// Component-by-component comparisons: the root and every name must match
// byte for byte (so letter case counts); repeated separators do not matter.
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// True when `prefix`'s components are the leading components of `path`.
[[nodiscard]] bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// The last modification as whole milliseconds since 1970, truncated; 0
// before 1970.
[[nodiscard]] std::uint64_t modified_millis(const platform::FileStatus& status);

}  // namespace media
