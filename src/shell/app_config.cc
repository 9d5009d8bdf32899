/*
 * Builds the application context the framework starts from: window, icon, content security policy,
 * deep-link plug-in settings, package data and the access table. The access table comes from one
 * list of 32 command names. The manifest turns each name into an allow and a deny permission, and
 * resolved_access grants the allow permission of the 28 granted names, plus the two event
 * commands, to window "main". A built-in value that fails to parse ends the start-up thread
 * through fail_startup_thread, which throws, so build_app_context returns only a complete context.
 */
#include "shell/app_config.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "framework/page_scripts.h"
#include "signin/backend_project.h"

namespace shell {
namespace {

// The framework's own event commands that the page may call.
constexpr std::string_view kEventListen = "plugin:event|listen";
constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";

// Default window icon: 16x16 RGBA, a plain dark square with a light frame.
constexpr std::array<std::uint8_t, 16 * 16 * 4> make_icon() {
  std::array<std::uint8_t, 16 * 16 * 4> pixels{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool frame = x == 0 || y == 0 || x == 15 || y == 15;
      // Four bytes per pixel, row by row: pixel x=3, y=2 starts at (2*16+3)*4 = 140, and pixel
      // (15,15) starts at 1020, the last four of the 1024 bytes.
      const std::size_t i = static_cast<std::size_t>((y * 16 + x) * 4);
      // The frame is the outermost ring of pixels, with all three colour channels equal; the
      // inside has slightly more blue, and alpha is always opaque.
      pixels[i] = frame ? 0xE0 : 0x20;
      pixels[i + 1] = frame ? 0xE0 : 0x24;
      pixels[i + 2] = frame ? 0xE0 : 0x2C;
      pixels[i + 3] = 0xFF;
    }
  }
  return pixels;
}
// Computed at compile time, so the icon costs no start-up work.
constexpr auto kDefaultIcon = make_icon();

framework::WindowConfig main_window() {
  framework::WindowConfig w;
  // resolved_access's window pattern and the close protocol both match the label "main".
  w.label = "main";
  w.create_at_start = true;
  w.page = "index.html";
  w.width = 1440;
  w.height = 920;
  w.min_width = 980;
  w.min_height = 640;
  w.resizable = true;
  w.title = std::string(kProductName) + " \u00B7 " + std::string(kVersion);
  w.center = false;
  w.focus = true;
  w.visible = true;
  w.decorations = true;
  w.drag_drop_enabled = false;
  w.zoom_hotkeys = false;
  w.secure_app_origin = false;
  return w;
}

}  // namespace

void fail_startup_thread(std::string_view what) { throw std::runtime_error(std::string(what)); }

const std::vector<std::string_view>& permissioned_commands() {
  // A function-local static, built once on the first call; the views point at string literals, so
  // they stay valid for the whole run.
  static const std::vector<std::string_view> kCommands = {
      "zor_native_commit", "zor_native_history", "zor_native_read_asset", "zor_native_snapshot",
      "zor_native_write_asset", "zor_local_material", "zor_local_open", "zor_local_path", "zor_local_pick_many",
      "zor_media_cache_clear", "zor_media_cancel", "zor_media_export", "zor_media_list", "zor_media_pick",
      "zor_media_probe", "zor_media_proxy", "zor_export_abort", "zor_export_append", "zor_export_begin",
      "zor_export_finish", "zor_export_file", "zor_credential_get", "zor_credential_remove", "zor_credential_set",
      "zor_auth_link_ack", "zor_auth_link_pending", "zor_close_cancel", "zor_close_ready", "zor_close_register",
      "zor_ai_cancel", "zor_ai_key", "zor_ai_request",
  };
  return kCommands;
}

const std::vector<std::string_view>& granted_commands() {
  // Derived from the full list, so the granted names keep the manifest's order, and a name added
  // there is granted unless it is zor_export_file or starts with zor_ai_.
  static const std::vector<std::string_view> kGranted = [] {
    std::vector<std::string_view> out;
    for (auto name : permissioned_commands()) {
      if (name == "zor_export_file" || name.starts_with("zor_ai_")) continue;
      out.push_back(name);
    }
    return out;
  }();
  return kGranted;
}

std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string identifier(prefix);
  for (char c : command) identifier.push_back(c == '_' ? '-' : c);
  return identifier;
}

PermissionManifest app_permission_manifest() {
  PermissionManifest manifest{std::string(kAppManifestName), {}};
  for (auto name : permissioned_commands()) {
    // Allow first, then deny, so each name yields two permissions.
    for (const bool allow : {true, false}) {
      Permission permission{permission_identifier(allow ? "allow-" : "deny-", name), {}, {}};
      (allow ? permission.allow : permission.deny).emplace_back(name);
      std::string key = permission.identifier;
      // emplace keeps the first entry for a key; the 32 names are distinct, so all 64 are
      // inserted.
      manifest.permissions.emplace(std::move(key), std::move(permission));
    }
  }
  return manifest;
}

framework::ResolvedAccess resolved_access() {
  framework::ResolvedAccess table;
  // The application's manifest is present, so its commands go through the
  // check from the application's own pages too.
  table.has_app_manifest = true;
  // Each grant appends one rule limited to local pages in windows matching "main"; the pattern is
  // compiled again for every command.
  auto grant = [&](std::string_view command) {
    auto main_pattern = framework::Glob::compile("main");
    if (!main_pattern) fail_startup_thread(main_pattern.error());
    framework::AccessRule rule;
    rule.context = framework::AccessRule::Context::kLocal;
    rule.window_patterns.push_back(std::move(*main_pattern));
    table.allowed[std::string(command)].push_back(std::move(rule));
  };
  const PermissionManifest manifest = app_permission_manifest();
  for (auto name : granted_commands()) {
    auto permission = manifest.permissions.find(permission_identifier("allow-", name));
    if (permission == manifest.permissions.end()) fail_startup_thread("no allow permission for a granted command");
    // Grants every command that the allow permission lists; for these permissions that is just the
    // command itself.
    for (const auto& command : permission->second.allow) grant(command);
  }
  // The event commands have no permissions here and are granted directly, giving 30 commands in
  // the table; zor_export_file and the zor_ai_ commands get no entry.
  grant(kEventListen);
  grant(kEventUnlisten);
  return table;
}

std::string content_security_policy() {
  const std::string host(signin::backend_host());
  const std::string directives[] = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob: https: asset: http://asset.localhost",
      "media-src 'self' blob: asset: http://asset.localhost",
      "font-src 'self' data:",
      "connect-src 'self' ipc: http://ipc.localhost https://" + host + " wss://" + host,
      "object-src 'none'",
      "frame-src 'none'",
      "base-uri 'none'",
      "form-action 'none'",
  };
  std::string policy;
  // A separator goes between directives and none after the last: the directives "a" and "b" give
  // "a; b".
  for (const auto& directive : directives) {
    if (!policy.empty()) policy.append("; ");
    policy.append(directive);
  }
  return policy;
}

framework::AppContext build_app_context() {
  framework::AppContext context;
  auto& config = context.config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window());
  config.content_security_policy = content_security_policy();
  // The page is served from the built-in front-end folder on the app origin.
  config.frontend_location = base::Url::parse("app://localhost/");
  if (!config.frontend_location) fail_startup_thread("the front-end location is not a valid URL");
  config.icon_files = {"icons/icon.png", "icons/icon.icns", "icons/icon.ico"};

  // Yields {"desktop": {"schemes": [kDeepLinkScheme]}} under the plug-in key "deep-link".
  base::json::array schemes;
  schemes.emplace_back(kDeepLinkScheme);
  base::json::object desktop;
  desktop["schemes"] = std::move(schemes);
  base::json::object deep_link;
  deep_link["desktop"] = std::move(desktop);
  config.plugins["deep-link"] = std::move(deep_link);

  context.package.name = std::string(kProductName);
  auto version = framework::SemanticVersion::parse(kVersion);
  if (!version) fail_startup_thread("the version is not a valid semantic version");
  context.package.version = *version;
  context.package.package_name = std::string(kPackageName);

  context.default_window_icon = kDefaultIcon;
  // resolved_access may itself end the start-up thread, so a context is only returned with its
  // access table in place.
  context.access.emplace(resolved_access());
  context.page_scripts = framework::standard_page_scripts();
  return context;
}

}  // namespace shell
