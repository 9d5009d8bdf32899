/*
 * Parses semantic version strings and works out the URL a window's page loads.
 * SemanticVersion::parse cuts the build suffix after the first '+', then the pre-release after the
 * first '-' in what is left. It checks each suffix as dot-separated identifiers and requires the
 * rest to be three dot-separated decimal numbers. window_page_url prefers the configured front-end
 * location and otherwise builds a URL on the app origin.
 */
#include "framework/app_context.h"

#include <charconv>

namespace framework {
namespace {

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Empty text and leading zeros such as "01" are refused, but a lone "0" passes; from_chars must
  // consume every character, so a sign, a trailing letter or a value beyond uint64 fails.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  // Runs one step past the end so the last identifier is checked by the same branch as those
  // ending at a dot; an empty identifier from "a..b" or a leading or trailing dot fails.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      if (i == start) return false;
      start = i + 1;
      continue;
    }
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  // The build is cut first, so "1.2.3-rc.1+exp-2" yields build "exp-2" and pre-release "rc.1"; a
  // '-' inside the build never splits the core.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto dot1 = text.find('.');
  if (dot1 == std::string_view::npos) return std::nullopt;
  const auto dot2 = text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, dot1));
  auto minor = parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1));
  auto patch = parse_number(text.substr(dot2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string window_page_url(const AppConfig& config, const WindowConfig& window) {
  if (config.frontend_location) {
    if (window.page == "index.html") return config.frontend_location->href();
    // If the page cannot be resolved against the front-end location, the code falls through to the
    // app origin.
    if (auto resolved = base::Url::parse(window.page, &*config.frontend_location)) return resolved->href();
  }
  std::string url;
  url.append(kAppScheme).append("://").append(kAppSchemeHost).append("/");
  std::string_view page = window.page;
  while (page.starts_with('/')) page.remove_prefix(1);
  return url.append(page);
}

}  // namespace framework
