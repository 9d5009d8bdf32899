#include "media/local_open.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/utf8.h"
#include "media/paths.h"
#include "platform/files.h"
#include "platform/process.h"

#ifndef ZOR_OPENER_PATH
#define ZOR_OPENER_PATH "/usr/bin/xdg-open"
#endif

namespace media {
namespace {

constexpr std::array<std::string_view, 44> kRefusedExtensions = {
    // Programs, scripts, shortcuts and installers of the other desktops.
    "js", "sh", "exe", "com", "msi", "msp", "bat", "cmd", "ps1", "vbs", "vbe", "jse", "wsf", "wsh", "scr", "lnk",
    "url", "reg", "hta", "cpl", "jar", "zsh", "pkg", "bash", "scpt", "command", "appref-ms", "application",
    "applescript",
    // Their Linux counterparts: launchers, self-running and package
    // installers, and scripts a desktop may run when asked to open them.
    "desktop", "appimage", "deb", "rpm", "flatpak", "flatpakref", "snap", "run", "bin", "csh", "fish", "ksh",
    "py", "pl", "rb",
};

// The name as Windows keeps it: trailing spaces and dots are dropped, so
// "x.sh " and "x.desktop." are of the types their names then end in.
std::string_view trimmed_name(std::string_view name) {
  const std::size_t last = name.find_last_not_of(" .");
  return last == std::string_view::npos ? std::string_view() : name.substr(0, last + 1);
}

// The last name's extension as the type check reads it: none for the root,
// "..", a name without "." and a name whose only "." leads, each once its
// trailing spaces and dots are dropped.
std::optional<std::string_view> last_extension(std::string_view last) {
  if (last.empty() || last == "/" || last == "..") return std::nullopt;
  return name_extension(trimmed_name(last));
}

// A regular file that someone may execute and that a desktop asked to open
// may run instead of showing: its last name carries no type (no extension
// or one that is not UTF-8), or its first bytes are an ELF header or a "#!"
// line, which run whatever the name says; one whose first bytes cannot be
// read is not taken for a document either. A document with an execute bit
// (every file on a FAT or NTFS stick has one) still opens. The read goes
// through the regular-file open, which refuses a pipe put in the file's
// place instead of waiting on it.
bool may_run_as_program(const std::filesystem::path& path, const platform::FileStatus& status) {
  if (status.type != platform::FileType::kRegular || (status.mode & 0111) == 0) return false;
  const auto components = path_components(path.native());
  const auto extension = last_extension(components.empty() ? std::string_view() : components.back());
  if (!extension || extension->empty() || !base::is_valid_utf8(*extension)) return true;
  const auto head = platform::read_file(path, 4);
  return !head || head->starts_with("\x7f" "ELF") || head->starts_with("#!");
}

bool names_a_bundle(std::string_view component) {
  const std::string text = ascii_lower(base::utf8_lossy(trimmed_name(component)));
  return (text.size() >= 4 && text.ends_with(".app")) || (text.size() >= 9 && text.ends_with(".workflow"));
}

}  // namespace

bool is_safe_local_path(const std::filesystem::path& path) {
  std::string_view last;
  for (const std::string_view component : path_components(path.native())) {
    if (names_a_bundle(component)) return false;
    last = component;
  }
  const auto extension = last_extension(last);
  if (!extension || !base::is_valid_utf8(*extension)) return true;
  const std::string lowered = ascii_lower(*extension);
  return std::find(kRefusedExtensions.begin(), kRefusedExtensions.end(), lowered) == kRefusedExtensions.end();
}

// Weak: a program may link its own definition in place of this one.
[[gnu::weak]] std::filesystem::path default_opener_path() { return ZOR_OPENER_PATH; }

std::expected<void, std::string> open_local_path(const std::filesystem::path& path) {
  return open_local_path(path, default_opener_path(), kOpenerWaitBound);
}

std::expected<void, std::string> open_local_path(const std::filesystem::path& path,
                                                 const std::filesystem::path& opener,
                                                 std::chrono::milliseconds wait_bound) {
  if (!is_safe_local_path(path)) return std::unexpected(std::string("local_open_unsafe_type"));
  auto canonical = platform::canonical_path(path);
  if (!canonical) return std::unexpected(std::string("local_path_missing"));
  // A link named like a document may lead to a program.
  if (!is_safe_local_path(*canonical)) return std::unexpected(std::string("local_open_unsafe_type"));
  auto status = platform::file_status(*canonical);
  if (!status || (status->type != platform::FileType::kRegular && status->type != platform::FileType::kDirectory)) {
    return std::unexpected(std::string("invalid_local_path"));
  }
  if (may_run_as_program(*canonical, *status)) return std::unexpected(std::string("local_open_unsafe_type"));

  const auto failed = [] { return std::unexpected(std::string("local_open_failed")); };
  if (!opener.is_absolute()) return failed();
  auto opener_status = platform::file_status(opener);
  if (!opener_status || opener_status->type != platform::FileType::kRegular) return failed();

  auto child = platform::ChildProcess::spawn({.program = opener, .args = {canonical->string()}, .stdout_fd = -1, .stderr_fd = -1});
  if (!child) return failed();
  const auto deadline = std::chrono::steady_clock::now() + wait_bound;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto ended = child->try_wait();
    if (!ended) return failed();
    if (*ended) return **ended == 0 ? std::expected<void, std::string>() : failed();
    if (left.count() <= 0) break;
    child->await_exit(std::min(left, std::chrono::milliseconds(100)));
  }
  // Past the bound: the opener is killed and reaped by the child's owner.
  return failed();
}

}  // namespace media
