// Temporary minimal URL parsing (absolute "scheme://host/path?query#fragment"
// forms only) until the full WHATWG parser lands.
#include "base/url.h"

namespace base {

class UrlParser {
 public:
  static std::optional<Url> parse(std::string_view input) {
    Url url;
    const auto colon = input.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme(input.substr(0, colon));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    url.href_ = scheme + ":";
    url.scheme_end_ = static_cast<std::uint32_t>(scheme.size());
    std::string_view rest = input.substr(colon + 1);
    std::string_view fragment, query;
    bool has_fragment = false, has_query = false;
    if (auto h = rest.find('#'); h != std::string_view::npos) {
      fragment = rest.substr(h + 1);
      has_fragment = true;
      rest = rest.substr(0, h);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
      query = rest.substr(q + 1);
      has_query = true;
      rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      auto slash = rest.find('/');
      std::string_view authority = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
      url.href_ += "//";
      if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        auto c = userinfo.find(':');
        url.username_begin_ = static_cast<std::uint32_t>(url.href_.size());
        url.href_ += userinfo.substr(0, c);
        url.username_end_ = static_cast<std::uint32_t>(url.href_.size());
        if (c != std::string_view::npos) {
          url.href_ += ":";
          url.password_begin_ = static_cast<std::uint32_t>(url.href_.size());
          url.href_ += userinfo.substr(c + 1);
          url.password_end_ = static_cast<std::uint32_t>(url.href_.size());
        } else {
          url.password_begin_ = url.password_end_ = url.username_end_;
        }
        url.href_ += "@";
      }
      std::string host(authority);
      if (auto c = host.rfind(':'); c != std::string::npos) {
        const std::string port = host.substr(c + 1);
        host = host.substr(0, c);
        const bool default_port = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
        if (!port.empty() && !default_port) url.port_ = static_cast<std::uint16_t>(std::stoi(port));
      }
      if (scheme == "http" || scheme == "https" || scheme == "file") {
        for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      url.has_host_ = true;
      url.host_begin_ = static_cast<std::uint32_t>(url.href_.size());
      url.href_ += host;
      url.host_end_ = static_cast<std::uint32_t>(url.href_.size());
      if (url.port_) url.href_ += ":" + std::to_string(*url.port_);
      if (rest.empty() && (scheme == "http" || scheme == "https" || scheme == "file")) rest = "/";
    } else {
      url.username_begin_ = url.username_end_ = url.password_begin_ = url.password_end_ = url.host_begin_ =
          url.host_end_ = static_cast<std::uint32_t>(url.href_.size());
      url.opaque_path_ = !rest.starts_with("/");
    }
    url.path_begin_ = static_cast<std::uint32_t>(url.href_.size());
    url.href_ += rest;
    url.path_end_ = static_cast<std::uint32_t>(url.href_.size());
    if (has_query) {
      url.href_ += "?";
      url.query_begin_ = static_cast<std::uint32_t>(url.href_.size());
      url.href_ += query;
    }
    if (has_fragment) {
      url.href_ += "#";
      url.fragment_begin_ = static_cast<std::uint32_t>(url.href_.size());
      url.href_ += fragment;
    }
    return url;
  }
};

std::optional<Url> Url::parse(std::string_view input, const Url*) { return UrlParser::parse(input); }

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
std::string_view Url::username() const {
  return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}
std::string_view Url::password() const {
  return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}
bool Url::has_host() const { return has_host_; }
std::string_view Url::host() const { return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_); }
std::optional<std::uint16_t> Url::port() const { return port_; }
std::string_view Url::path() const { return std::string_view(href_).substr(path_begin_, path_end_ - path_begin_); }
std::optional<std::string_view> Url::query() const {
  if (!query_begin_) return std::nullopt;
  std::size_t end = fragment_begin_ ? *fragment_begin_ - 1 : href_.size();
  return std::string_view(href_).substr(*query_begin_, end - *query_begin_);
}
std::optional<std::string_view> Url::fragment() const {
  if (!fragment_begin_) return std::nullopt;
  return std::string_view(href_).substr(*fragment_begin_);
}
bool Url::has_opaque_path() const { return opaque_path_; }
bool Url::is_special() const {
  auto s = scheme();
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}
std::string Url::protocol() const { return std::string(scheme()) + ":"; }
std::string Url::hostname() const { return std::string(host()); }
std::string Url::port_text() const { return port_ ? std::to_string(*port_) : ""; }
std::string Url::host_and_port() const { return hostname() + (port_ ? ":" + port_text() : ""); }
std::string Url::pathname() const { return std::string(path()); }
std::string Url::search() const {
  auto q = query();
  return q && !q->empty() ? "?" + std::string(*q) : "";
}
std::string Url::hash() const {
  auto f = fragment();
  return f && !f->empty() ? "#" + std::string(*f) : "";
}
std::string Url::origin() const { return protocol() + "//" + host_and_port(); }

namespace {
std::string percent_decode(std::string_view s, bool plus_as_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plus_as_space) {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!input.empty()) {
    auto amp = input.find('&');
    std::string_view part = input.substr(0, amp);
    input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    out.emplace_back(percent_decode(part.substr(0, eq), true),
                     eq == std::string_view::npos ? "" : percent_decode(part.substr(eq + 1), true));
  }
  return out;
}

std::optional<std::string> file_url_to_path(const Url& url) {
  if (url.scheme() != "file" || !(url.host().empty() || url.host() == "localhost")) return std::nullopt;
  std::string path = percent_decode(url.path(), false);
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace base
