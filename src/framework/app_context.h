// The application context: everything the framework needs to know about an
// application, built once before the application exists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/url.h"
#include "framework/access.h"

namespace framework {

// The application's own origin: the custom app scheme on "localhost", which
// the backend serves itself.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppSchemeHost = "localhost";
// The asset protocol: "asset://localhost/<percent-encoded absolute path>".
inline constexpr std::string_view kAssetScheme = "asset";

struct WindowConfig {
  std::string label = "main";
  bool create_at_start = true;
  std::string page = "index.html";  // an application page path
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> max_width, max_height;
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool center = false;
  // Whether the framework takes files dropped onto the webview itself; off
  // leaves drops to the page.
  bool drag_drop_enabled = true;
  bool zoom_hotkeys = false;
  bool devtools = false;
  bool secure_app_origin = false;  // https form of the app origin
};

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  // Parses "MAJOR.MINOR.PATCH[-pre][+build]" (no leading zeros).
  [[nodiscard]] static std::optional<SemanticVersion> parse(std::string_view text);
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::vector<std::string> asset_scope;  // initial allowed files
  std::optional<base::Url> frontend_location;
  std::vector<std::string> icon_files;
  // Plug-in settings by plug-in name.
  base::json::object plugins;
};

// The URL a window's application page loads. With a front-end location the
// page "index.html" is that location itself and any other page resolves
// against it; without one, the page lives on the app origin.
[[nodiscard]] std::string window_page_url(const AppConfig& config, const WindowConfig& window);

struct AppContext {
  AppConfig config;
  PackageInfo package;
  // 16x16 RGBA, referenced where it lies; empty for none.
  std::span<const std::uint8_t> default_window_icon;
  std::optional<AccessAuthority> access;
  // Installed in the main frame of every page, in this order.
  std::vector<std::string> page_scripts;
};

}  // namespace framework
