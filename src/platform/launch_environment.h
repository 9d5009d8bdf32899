// The environment the program was started with. The program sets a few
// variables for the web processes only (their media plug-in folder, the
// protocols their player may load, the media socket's name); a child that
// the program starts for itself (a media tool, the desktop's opener, and
// whatever that one starts) gets the environment as it was at launch
// instead, so none of those reach it.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The NAME=value entries of the launch environment, null-terminated, in the
// form exec takes. Captured before main() runs, before any code of the
// program can set a variable; never changes afterwards, so any thread may
// read it.
[[nodiscard]] char* const* launch_environment();

// The entries of `environment` (null-terminated) that a child may inherit:
// all but the desktop's one-time start-up tokens (DESKTOP_STARTUP_ID,
// XDG_ACTIVATION_TOKEN), which name this program's own launch; the toolkit
// removes them at start so that no child reuses them.
[[nodiscard]] std::vector<std::string> inheritable_entries(char* const* environment);

}  // namespace platform
