/*
 * Splits paths into components so they can be compared without touching the file system, and holds
 * small helpers for names, extensions, letter case and times. same_path and path_starts_with both
 * compare the views that path_components returns, which point into each path's own text.
 */
#include "media/paths.h"

#include "base/utf8.h"

namespace media {
std::vector<std::string_view> path_components(const std::string& text) {
  std::vector<std::string_view> out;
  if (!text.empty() && text.front() == '/') out.emplace_back("/");
  std::size_t start = 0;
  // The loop also runs when start equals the size, so the name after the last slash is read. For
  // "/a//b/" it yields "/", "a", "b", and drops the empty names between and after the slashes.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view name(text.data() + start, end - start);
    if (!name.empty() && name != ".") out.push_back(name);
    start = end + 1;
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return base::utf8_lossy(path.native()); }

std::optional<std::string_view> name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot at index 0 marks a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a.native()) == path_components(b.native());
}

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  const auto whole = path_components(path.native());
  const auto lead = path_components(prefix.native());
  return lead.size() <= whole.size() && std::equal(lead.begin(), lead.end(), whole.begin());
}

std::uint64_t modified_millis(const platform::FileStatus& status) {
  // Times before 1970 give 0 instead of wrapping around in the unsigned cast.
  if (status.modified_seconds < 0) return 0;
  return static_cast<std::uint64_t>(status.modified_seconds) * 1000 +
         static_cast<std::uint64_t>(status.modified_nanoseconds) / 1'000'000;
}

}  // namespace media
