#include "media/local_open.h"

#include <gio/gio.h>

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

// Content types a desktop runs, launches or installs rather than shows,
// named as the shared MIME database names them (old and new names both);
// every type the database derives from one of them counts too.
constexpr std::array<const char*, 40> kProgramTypes = {
    // Programs and libraries.
    "application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
    "application/x-python-bytecode",
    // Scripts.
    "application/x-shellscript", "text/x-script", "text/x-python", "text/x-python3", "application/x-perl",
    "text/x-perl", "application/x-ruby", "text/tcl", "text/x-tcl", "text/x-lua", "application/x-awk",
    "application/x-php", "application/javascript", "application/ecmascript", "text/vbscript",
    // Launchers.
    "application/x-desktop",
    // Packages, installers and self-running images.
    "application/vnd.debian.binary-package", "application/x-deb", "application/x-rpm", "application/vnd.flatpak",
    "application/vnd.flatpak.ref", "application/vnd.flatpak.repo", "application/x-iso9660-appimage",
    "application/vnd.appimage", "application/vnd.snap", "application/x-java-archive",
    "application/x-java-jnlp-file", "application/x-xpinstall",
    // Windows programs, installers and shortcuts, which a compatibility
    // layer may run.
    "application/x-msi", "application/x-ms-dos-executable", "application/vnd.microsoft.portable-executable",
    "application/x-msdownload", "application/x-ms-shortcut", "application/x-mswinurl", "text/x-ms-regedit",
    "application/x-ms-ne-executable",
};

// The database derives JSON from JavaScript, yet a JSON file is data that
// the desktop shows.
constexpr const char* kDataType = "application/json";

// GIO sniffs at most this many leading bytes.
constexpr std::size_t kSniffBytes = 4096;

// GIO's string, copied and freed.
std::string taken(gchar* text) {
  std::string copy = text != nullptr ? text : "";
  g_free(text);
  return copy;
}

bool is_program_type(const std::string& type) {
  if (g_content_type_is_a(type.c_str(), kDataType)) return false;
  return std::any_of(kProgramTypes.begin(), kProgramTypes.end(),
                     [&](const char* refused) { return g_content_type_is_a(type.c_str(), refused); });
}

// Whether the desktop's opener would run, launch or install the regular
// file instead of showing it. The opener (xdg-open, then gio open) takes
// the content type GIO gives the file: from its name, and when the name
// leaves that uncertain, from the name and its first bytes ("x", "x.sh"
// with a no-break space after it and a "#!" line are shell scripts). A name
// the database ties to a program type is refused even when the bytes would
// say otherwise. The bytes are read through the regular-file open, which
// refuses a pipe put in the file's place instead of waiting on it.
bool desktop_would_run(const std::filesystem::path& path, const platform::FileStatus& status) {
  if (status.type != platform::FileType::kRegular) return false;
  const std::string name = path.filename().native();
  gboolean uncertain = FALSE;
  if (is_program_type(taken(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain)))) return true;
  if (!uncertain || status.size == 0) return false;
  const auto head = platform::read_file(path, kSniffBytes);
  if (!head) return false;
  const auto* bytes = reinterpret_cast<const guchar*>(head->data());
  return is_program_type(taken(g_content_type_guess(name.c_str(), bytes, head->size(), nullptr)));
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
  if (may_run_as_program(*canonical, *status) || desktop_would_run(*canonical, *status)) {
    return std::unexpected(std::string("local_open_unsafe_type"));
  }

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
