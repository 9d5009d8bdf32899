/*
 * Builds the deep-link and single-instance plug-ins. The deep-link setup reads the configured
 * schemes and keeps the launch arguments that parse as URLs with one of those schemes. It then
 * registers both lists as DeepLinkState for commands to read later.
 */
#include "framework/deep_link.h"

#include <algorithm>

namespace framework {

std::expected<std::optional<std::vector<base::Url>>, std::string> DeepLinkState::launch_links() const {
  // An empty list is answered as an empty optional rather than an empty vector, so callers see "no
  // links" distinctly.
  if (launch_links_.empty()) return std::optional<std::vector<base::Url>>();
  return std::optional<std::vector<base::Url>>(launch_links_);
}

Plugin deep_link_plugin() {
  Plugin plugin;
  plugin.name = std::string(kDeepLinkPluginName);
  plugin.setup = [](App& app, const base::json::value& config) -> std::expected<void, std::string> {
    std::vector<std::string> schemes;
    // A missing or non-object config or "desktop" entry leaves the scheme list empty. Only a
    // "schemes" entry that is present but of the wrong shape fails setup.
    if (const auto* desktop = config.is_object() ? config.get_object().if_contains("desktop") : nullptr) {
      if (const auto* list = desktop->is_object() ? desktop->get_object().if_contains("schemes") : nullptr) {
        if (!list->is_array()) return std::unexpected(std::string("deep-link schemes must be a list"));
        for (const auto& scheme : list->get_array()) {
          if (!scheme.is_string()) return std::unexpected(std::string("deep-link schemes must be texts"));
          schemes.emplace_back(scheme.get_string());
        }
      }
    }
    std::vector<base::Url> links;
    if (auto args = app.state<LaunchArgs>()) {
      for (std::size_t i = 1; i < args->argv.size(); ++i) {
        auto url = base::Url::parse(args->argv[i]);
        if (url && std::ranges::find(schemes, url->scheme()) != schemes.end()) links.push_back(std::move(*url));
      }
    }
    app.manage(std::make_shared<DeepLinkState>(std::move(schemes), std::move(links)));
    return {};
  };
  return plugin;
}

Plugin single_instance_plugin(SecondInstanceHook on_second_instance) {
  Plugin plugin;
  plugin.name = "single-instance";
  plugin.on_second_instance = std::move(on_second_instance);
  return plugin;
}

}  // namespace framework
