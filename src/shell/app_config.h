// The built-in configuration: identity, window, content security policy,
// plug-in settings, package information and the command permissions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/app_context.h"

namespace shell {

inline constexpr std::string_view kProductName = "ZOR-";
inline constexpr std::string_view kVersion = "0.6.40";
inline constexpr std::string_view kIdentifier = "com.quon.zor.beta";
inline constexpr std::string_view kPackageName = "zor-desktop";
inline constexpr std::string_view kDeepLinkScheme = "zor-beta";

// One permission of the application's manifest.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// The 32 command names that have permissions, in the manifest's order.
[[nodiscard]] const std::vector<std::string_view>& permissioned_commands();
// The 28 commands the page may call (the four others have permissions only).
[[nodiscard]] const std::vector<std::string_view>& granted_commands();

// The application's permission manifest: "allow-" and "deny-" permissions
// for each of the 32 names (64 in all).
[[nodiscard]] std::vector<Permission> app_permission_manifest();

// The resolved access table: the 28 granted commands plus the event
// listen/unlisten commands, each admitted only from window "main" on the
// application's own origin.
[[nodiscard]] framework::ResolvedAccess resolved_access();

// The content security policy text.
[[nodiscard]] std::string content_security_policy();

// Builds the whole application context. Called once, on the start-up thread.
[[nodiscard]] framework::AppContext build_app_context();

}  // namespace shell
