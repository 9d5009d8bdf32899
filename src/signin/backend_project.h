// The hosted backend the page signs in with, named once for the whole
// program: the credential vault accepts only key names built from its
// project reference, and the content security policy lets the page
// connect to its host. Both come from the build setting
// BACKEND_PROJECT_REF (CMake cache variable of the same name), so they
// cannot disagree.
#pragma once

#include <string>
#include <string_view>

namespace signin {

// The 20-character project reference, e.g. "abcdefghijklmnopqrst".
[[nodiscard]] std::string_view backend_project_ref();

// The backend's host name: the reference followed by ".supabase.co".
[[nodiscard]] std::string backend_host();

}  // namespace signin
