// The hosted backend the page signs in with: its 20-character project
// reference (a build setting) and the host derived from it.
#pragma once

#include <string>
#include <string_view>

#ifndef ZOR_BACKEND_PROJECT_REF
#define ZOR_BACKEND_PROJECT_REF "abcdefghijklmnopqrst"
#endif

namespace signin {

[[nodiscard]] inline std::string_view backend_project_ref() { return ZOR_BACKEND_PROJECT_REF; }
[[nodiscard]] inline std::string backend_host() { return std::string(backend_project_ref()) + ".supabase.co"; }

}  // namespace signin
