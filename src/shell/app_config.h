// The built-in configuration: identity, window, content security policy,
// plug-in settings, package information and the command permissions.
#pragma once

#include <functional>
#include <map>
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

// The name under which the application's own manifest sits among the
// framework's permission manifests.
inline constexpr std::string_view kAppManifestName = "__app-acl__";

// One permission of the application's manifest: no description, scope values,
// platform restriction or version.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// The application's permission manifest. It has no default permission set
// and no further sets; its permissions are keyed by their identifiers.
struct PermissionManifest {
  std::string name;
  std::map<std::string, Permission, std::less<>> permissions;
};

// The 32 command names that have permissions, in the manifest's order.
[[nodiscard]] const std::vector<std::string_view>& permissioned_commands();
// The 28 commands the page may call (the four others have permissions only).
[[nodiscard]] const std::vector<std::string_view>& granted_commands();

// `prefix` ("allow-" or "deny-") followed by `command` with every "_" made
// "-": "allow-zor-native-read-asset".
[[nodiscard]] std::string permission_identifier(std::string_view prefix, std::string_view command);

// The application's permission manifest "__app-acl__": an "allow-" and a
// "deny-" permission for each of the 32 names (64 in all).
[[nodiscard]] PermissionManifest app_permission_manifest();

// The resolved access table: what granting the allow permissions of the 28
// granted commands, and the framework's event listen/unlisten commands, to
// window "main" on the application's own origin yields.
[[nodiscard]] framework::ResolvedAccess resolved_access();

// Ends the start-up thread that builds the context with a fatal error (a
// built-in value that does not parse). It throws: the thread's entry reports
// the failure and the main thread then ends the process with exit code 101.
[[noreturn]] void fail_startup_thread(std::string_view what);

// The content security policy text.
[[nodiscard]] std::string content_security_policy();

// Builds the whole application context. Called once, on the start-up thread.
[[nodiscard]] framework::AppContext build_app_context();

}  // namespace shell
