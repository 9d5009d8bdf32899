// The deep-link plug-in: picks the links of the configured schemes out of
// the command line the process was started with.
//
// Configuration (the plug-in's entry "deep-link"):
//   {"desktop": {"schemes": ["my-scheme"]}}
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/url.h"
#include "framework/app.h"

namespace framework {

class DeepLinkState {
 public:
  DeepLinkState(std::vector<std::string> schemes, std::vector<base::Url> launch_links)
      : schemes_(std::move(schemes)), launch_links_(std::move(launch_links)) {}

  // The links given at launch, in command-line order; none when there were
  // no such links.
  [[nodiscard]] std::expected<std::optional<std::vector<base::Url>>, std::string> launch_links() const;
  [[nodiscard]] const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  std::vector<std::string> schemes_;
  std::vector<base::Url> launch_links_;
};

inline constexpr std::string_view kDeepLinkPluginName = "deep-link";

[[nodiscard]] Plugin deep_link_plugin();

// The single-instance plug-in around the second-launch callback.
[[nodiscard]] Plugin single_instance_plugin(SecondInstanceHook on_second_instance);

}  // namespace framework
