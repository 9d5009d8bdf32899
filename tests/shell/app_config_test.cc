/*
 * Checks the built-in application data: the single main window and the package fields of the app
 * context, the content security policy string, the allow and deny permission manifest, the access
 * table resolved from it, and that a failure in built-in data is thrown as an exception. Each test
 * reads the built values directly. The policy test is skipped when the build targets another
 * backend host.
 */
#include "shell/app_config.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace shell {
namespace {

TEST(AppConfigTest, WindowMain) {
  auto context = build_app_context();
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& w = context.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "ZOR- \xC2\xB7 0.6.40");
  // The size is counted in bytes: five before the two escaped bytes and seven after them make 14.
  EXPECT_EQ(w.title.size(), 14u);
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 920);
  EXPECT_EQ(w.min_width, 980);
  EXPECT_EQ(w.min_height, 640);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_FALSE(w.center);
  EXPECT_EQ(w.page, "index.html");
  EXPECT_TRUE(w.create_at_start);
  EXPECT_TRUE(w.maximizable && w.minimizable && w.closable && w.focus && w.visible && w.decorations);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.zoom_hotkeys || w.secure_app_origin);
  EXPECT_EQ(context.config.product_name, "ZOR-");
  EXPECT_EQ(context.config.version, "0.6.40");
  EXPECT_EQ(context.config.identifier, "com.quon.zor.beta");
  EXPECT_EQ(context.default_window_icon.size(), 1024u);
  EXPECT_EQ(context.package.version.major, 0u);
  EXPECT_EQ(context.package.version.minor, 6u);
  EXPECT_EQ(context.package.version.patch, 40u);
  EXPECT_TRUE(context.package.version.pre_release.empty());
  EXPECT_TRUE(context.package.version.build.empty());
  EXPECT_EQ(context.package.name, "ZOR-");
  EXPECT_EQ(context.package.package_name, "zor-desktop");
  EXPECT_TRUE(context.package.authors.empty());
  EXPECT_TRUE(context.package.description.empty());
  // The asset protocol admits no file until one is added while running.
  EXPECT_TRUE(context.config.asset_scope.empty());
  EXPECT_EQ(context.config.icon_files,
            (std::vector<std::string>{"icons/icon.png", "icons/icon.icns", "icons/icon.ico"}));
  // The plugin settings are compared as compact JSON text, so key order and spacing in the written
  // output both matter.
  EXPECT_EQ(base::json::write_compact(context.config.plugins), R"({"deep-link":{"desktop":{"schemes":["zor-beta"]}}})");
}

TEST(AppConfigTest, ContentSecurityPolicyHasElevenDirectivesInOrder) {
  const std::string host = "abcdefghijklmnopqrst.supabase.co";
  const std::string policy = content_security_policy();
  // Skipping instead of failing keeps builds with a different backend host passing, because the
  // expected text below is built around this host.
  if (policy.find(host) == std::string::npos) GTEST_SKIP() << "built with another backend setting";
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https: asset: http://asset.localhost; "
            "media-src 'self' blob: asset: http://asset.localhost; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost https://" + host + " wss://" + host +
                "; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'");
}

TEST(AppConfigTest, ManifestHasAllowAndDenyForEachOf32Names) {
  const auto manifest = app_permission_manifest();
  EXPECT_EQ(manifest.name, "__app-acl__");
  ASSERT_EQ(permissioned_commands().size(), 32u);
  // Two entries per command, one allow and one deny: 32 × 2 = 64.
  ASSERT_EQ(manifest.permissions.size(), 64u);
  for (const auto& [key, permission] : manifest.permissions) {
    EXPECT_EQ(key, permission.identifier);
    // Each entry names exactly one command, either on its allow side or on its deny side, never on
    // both.
    EXPECT_EQ(permission.allow.size() + permission.deny.size(), 1u) << key;
  }
  // Every underscore becomes a hyphen, the one after the product prefix too.
  const auto& read_asset = manifest.permissions.at("allow-zor-native-read-asset");
  // The key is hyphenated, but the listed command keeps its underscored name.
  EXPECT_EQ(read_asset.allow, std::vector<std::string>{"zor_native_read_asset"});
  EXPECT_TRUE(read_asset.deny.empty());
  const auto& deny_read_asset = manifest.permissions.at("deny-zor-native-read-asset");
  EXPECT_TRUE(deny_read_asset.allow.empty());
  EXPECT_EQ(deny_read_asset.deny, std::vector<std::string>{"zor_native_read_asset"});
  // The four names that are granted to no window still have both.
  for (const char* name : {"zor_ai_cancel", "zor_ai_key", "zor_ai_request", "zor_export_file"}) {
    EXPECT_TRUE(manifest.permissions.contains(permission_identifier("allow-", name))) << name;
    EXPECT_TRUE(manifest.permissions.contains(permission_identifier("deny-", name))) << name;
  }
}

TEST(AppConfigTest, FailureOfBuiltInDataEndsTheStartUpThreadByThrowing) {
  // The start-up thread's entry turns the exception into the fatal report and
  // exit code 101; an abort would end the process with a signal instead.
  EXPECT_THROW(fail_startup_thread("the version is not a valid semantic version"), std::runtime_error);
}

TEST(AppConfigTest, AccessTableHas30LocalMainOnlyEntries) {
  auto table = resolved_access();
  // The counts fit together: 32 permissioned names less the four granted to no window make 28
  // granted, and those 28 plus the two event plugin entries make 30.
  EXPECT_EQ(table.allowed.size(), 30u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.has_app_manifest);
  for (const char* absent : {"zor_ai_cancel", "zor_ai_key", "zor_ai_request", "zor_export_file"}) {
    EXPECT_FALSE(table.allowed.contains(absent)) << absent;
  }
  EXPECT_TRUE(table.allowed.contains("plugin:event|listen"));
  EXPECT_TRUE(table.allowed.contains("plugin:event|unlisten"));
  // The names are gathered into a set, so a name repeated in granted_commands() shows up as a
  // count below 28.
  std::set<std::string> granted(granted_commands().begin(), granted_commands().end());
  EXPECT_EQ(granted.size(), 28u);
  for (const auto& name : granted) EXPECT_TRUE(table.allowed.contains(name)) << name;
  // Every allowed entry carries one rule, limited to local content in the window labelled main,
  // with no webview pattern and no scope.
  for (const auto& [name, rules] : table.allowed) {
    ASSERT_EQ(rules.size(), 1u) << name;
    EXPECT_EQ(rules[0].context, framework::AccessRule::Context::kLocal);
    ASSERT_EQ(rules[0].window_patterns.size(), 1u);
    EXPECT_EQ(rules[0].window_patterns[0].pattern(), "main");
    EXPECT_TRUE(rules[0].webview_patterns.empty());
    EXPECT_FALSE(rules[0].scope_id.has_value());
  }
}

}  // namespace
}  // namespace shell
