// The credential folder's path, set once for the whole process by start-up
// and read without a lock by the credential operations.
#pragma once

#include <filesystem>

#include "framework/state_registry.h"

namespace signin {

using CredentialDirectory = framework::OnceCell<std::filesystem::path>;

// The process-wide cell.
[[nodiscard]] inline CredentialDirectory& credential_directory() {
  static CredentialDirectory cell;
  return cell;
}

}  // namespace signin
