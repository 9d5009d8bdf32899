// URLs as the WHATWG URL Standard defines them: the basic URL parser (with
// or without a base URL), the serializer, the component accessors, and the
// application/x-www-form-urlencoded parser. Hosts of special schemes go
// through IDNA (UTS #46) with ICU.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

// An immutable value: once parsed, a Url may be read and copied on any
// thread. parse() itself may also run on any thread.
class Url {
 public:
  // Runs the basic URL parser on `input` against `base` (no base when null).
  // Returns nullopt on failure.
  [[nodiscard]] static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

  // The serialization (the href), fragment included.
  [[nodiscard]] const std::string& href() const { return href_; }

  // Raw components, as the standard's URL record holds them.
  [[nodiscard]] std::string_view scheme() const;          // "https"
  [[nodiscard]] std::string_view username() const;        // "" when none
  [[nodiscard]] std::string_view password() const;        // "" when none
  [[nodiscard]] bool has_host() const;                    // host is not null
  [[nodiscard]] std::string_view host() const;            // serialized host, "" when null
  [[nodiscard]] std::optional<std::uint16_t> port() const;  // none for the default port
  [[nodiscard]] std::string_view path() const;            // the serialized path
  [[nodiscard]] std::optional<std::string_view> query() const;     // without "?"
  [[nodiscard]] std::optional<std::string_view> fragment() const;  // without "#"
  [[nodiscard]] bool has_opaque_path() const;
  [[nodiscard]] bool is_special() const;

  // The URL API's attribute getters (as in WPT's url test data).
  [[nodiscard]] std::string protocol() const;  // scheme + ":"
  [[nodiscard]] std::string host_and_port() const;  // the "host" attribute
  [[nodiscard]] std::string hostname() const;
  [[nodiscard]] std::string port_text() const;
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] std::string search() const;  // "?q" or ""
  [[nodiscard]] std::string hash() const;    // "#f" or ""
  [[nodiscard]] std::string origin() const;  // "null" for opaque origins

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  // Offsets into href_ are kept so that accessors need no copies.
  std::string href_;
  std::uint32_t scheme_end_ = 0;     // index of ':' after the scheme
  std::uint32_t username_begin_ = 0, username_end_ = 0;
  std::uint32_t password_begin_ = 0, password_end_ = 0;
  std::uint32_t host_begin_ = 0, host_end_ = 0;
  std::uint32_t path_begin_ = 0, path_end_ = 0;
  std::optional<std::uint32_t> query_begin_;     // index after '?'
  std::optional<std::uint32_t> fragment_begin_;  // index after '#'
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool opaque_path_ = false;

  friend class UrlParser;
};

// The application/x-www-form-urlencoded parser: name-value pairs in order,
// '+' as space, percent-decoding, invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// The file path a "file:" URL names, percent-decoded (nullopt for another
// scheme, a non-local host, or a path that decodes to a NUL byte).
[[nodiscard]] std::optional<std::string> file_url_to_path(const Url& url);

}  // namespace base
