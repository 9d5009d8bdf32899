#include "shell/app_config.h"

#include <gtest/gtest.h>

#include <set>

namespace shell {
namespace {

TEST(AppConfigTest, WindowMain) {
  auto context = build_app_context();
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& w = context.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "ZOR- \xC2\xB7 0.6.40");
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
  EXPECT_EQ(context.config.identifier, "com.quon.zor.beta");
  EXPECT_EQ(context.default_window_icon.size(), 1024u);
  EXPECT_EQ(context.package.version.major, 0u);
  EXPECT_EQ(context.package.version.minor, 6u);
  EXPECT_EQ(context.package.version.patch, 40u);
  EXPECT_EQ(context.package.package_name, "zor-desktop");
  EXPECT_EQ(base::json::write_compact(context.config.plugins), R"({"deep-link":{"desktop":{"schemes":["zor-beta"]}}})");
}

TEST(AppConfigTest, ContentSecurityPolicyHasElevenDirectivesInOrder) {
  const std::string host = "abcdefghijklmnopqrst.supabase.co";
  const std::string policy = content_security_policy();
  if (policy.find(host) == std::string::npos) GTEST_SKIP() << "built with another backend setting";
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https: asset: http://asset.localhost; "
            "media-src 'self' blob: asset: http://asset.localhost; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost https://" + host + " wss://" + host +
                "; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'");
}

TEST(AppConfigTest, ManifestHasAllowAndDenyForEachOf32Names) {
  auto manifest = app_permission_manifest();
  ASSERT_EQ(manifest.size(), 64u);
  std::set<std::string> ids;
  for (const auto& p : manifest) ids.insert(p.identifier);
  EXPECT_EQ(ids.size(), 64u);
  EXPECT_TRUE(ids.contains("allow-zor-native-read-asset"));
  EXPECT_TRUE(ids.contains("deny-zor-native-read-asset"));
  EXPECT_TRUE(ids.contains("allow-zor-ai-request"));
  for (const auto& p : manifest) {
    EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << p.identifier;
  }
}

TEST(AppConfigTest, AccessTableHas30LocalMainOnlyEntries) {
  auto table = resolved_access();
  EXPECT_EQ(table.allowed.size(), 30u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.has_app_manifest);
  for (const char* absent : {"zor_ai_cancel", "zor_ai_key", "zor_ai_request", "zor_export_file"}) {
    EXPECT_FALSE(table.allowed.contains(absent)) << absent;
  }
  EXPECT_TRUE(table.allowed.contains("plugin:event|listen"));
  EXPECT_TRUE(table.allowed.contains("plugin:event|unlisten"));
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
