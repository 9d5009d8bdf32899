/*
 * Holds the build's backend project reference, checked at compile time to be exactly 20
 * characters, and derives the backend host from it.
 */
#include "signin/backend_project.h"

#ifndef BACKEND_PROJECT_REF
#error "BACKEND_PROJECT_REF must be defined by the build"
#endif

namespace signin {
namespace {

constexpr std::string_view kBackendProjectRef = BACKEND_PROJECT_REF;
static_assert(kBackendProjectRef.size() == 20, "the backend project reference is 20 characters long");

}  // namespace

std::string_view backend_project_ref() { return kBackendProjectRef; }

// A 20-character reference gives a 32-character host.
std::string backend_host() {
  std::string host(kBackendProjectRef);
  host.append(".supabase.co");
  return host;
}

}  // namespace signin
