// Handing one local file or folder to the desktop's opener, refusing every
// path that would start a program, a script, a shortcut, an installer or an
// application bundle instead of showing a document.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace media {

// True when the path may be handed to the opener: no component ends in
// ".app" or ".workflow", and the last name's extension is not one of the
// program, script and shortcut types. Names are read as Windows keeps them,
// without trailing spaces and dots ("x.sh " is a script). Pure: touches no
// file. ASCII letters compare without case.
[[nodiscard]] bool is_safe_local_path(const std::filesystem::path& path);

// The opener built into the program: the build setting ZOR_OPENER_PATH,
// unless the program links a definition of its own, which then replaces
// this one (the end-to-end journeys build one with a stand-in opener).
[[nodiscard]] std::filesystem::path default_opener_path();

// How long open_local_path() waits for the opener before it gives up,
// kills it and answers "local_open_failed". A desktop opener hands the item
// to the desktop and ends at once; a fallback one may run the viewer in the
// foreground, and the media slot must not stay taken for as long as the
// user looks at the document.
inline constexpr std::chrono::seconds kOpenerWaitBound{30};

// Checks the path, canonicalises it, checks it again, refuses a file with an
// execute bit whose name has no extension or whose first bytes are an ELF
// header or a "#!" line, and a file whose content type, as the desktop
// reads it from the name and first bytes, is a program, script, launcher,
// package or installer; then starts the opener with the canonical path as
// its one argument and blocks until the opener ends (at most
// kOpenerWaitBound). Never call it on the main thread.
// Errors: "local_open_unsafe_type", "local_path_missing",
// "invalid_local_path", "local_open_failed".
[[nodiscard]] std::expected<void, std::string> open_local_path(const std::filesystem::path& path);

// As above with another opener program and wait bound (tests). The opener
// must be an absolute path of an existing file.
[[nodiscard]] std::expected<void, std::string> open_local_path(const std::filesystem::path& path,
                                                               const std::filesystem::path& opener,
                                                               std::chrono::milliseconds wait_bound);

}  // namespace media
