/*
 * Parses a URL string into a URL record with a byte-by-byte state machine, then serializes the
 * record into one href string and records where each component lies in it. preprocess trims and
 * cleans the input; UrlParser::parse walks it with a cursor that states may step back, so a byte
 * or a whole stretch is read again in another state; a Record collects the components; serialize
 * builds the href and offsets that Url's accessors slice without copying. A base URL, when given,
 * lends its scheme, authority, path and query to relative input. file_url_to_path maps local file
 * URLs to decoded paths.
 */
#include "base/url.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>

#include "base/url_host.h"
#include "base/url_percent_encoding.h"
#include "base/utf8.h"

namespace base {

using url_internal::append_percent_encoded;
using url_internal::EncodeSet;

namespace {

// Negative, so it never equals a byte, which is always read as 0..255.
constexpr int kEof = -1;

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

// A parsed port equal to default_port is dropped; "file" has no default, so its ports are never
// dropped this way.
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

const SpecialScheme* find_special_scheme(std::string_view scheme) {
  for (const SpecialScheme& s : kSpecialSchemes) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
// Only A-Z move by 32; every other value, including bytes from 0x80 up, passes through unchanged.
char ascii_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Only the first argument is folded, so the second must already be lowercase: "%2E" matches "%2e".
bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() &&
         std::equal(a.begin(), a.end(), lower.begin(), [](char x, char y) { return ascii_lower(x) == y; });
}

// "C:" or "C|": drive letters are kept out of ".." handling in file URLs.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  // The drive letter must be followed by the end or a delimiter: "C:/x" and "C:" qualify, "C:x"
  // does not.
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// First segment of a serialized list path ("/C:/x" -> "C:"); empty when
// the path has no segment.
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  const std::size_t end = path.find('/', 1);
  // For "/C:/x" end is 3 and substr(1, 2) gives "C:"; with no second '/', the npos count takes the
  // rest.
  return path.substr(1, end == std::string_view::npos ? end : end - 1);
}

// Trims C0 controls and spaces at both ends, drops every tab and newline,
// and repairs invalid UTF-8 so later stages see only well-formed text.
std::string preprocess(std::string_view input) {
  // Compared as unsigned, so only controls and space are trimmed; bytes of multibyte characters
  // (0x80 and up) stay.
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out = utf8_lossy(input);
  // Tabs and newlines inside are removed after trimming, so "ht\ntp:" is read as "http:".
  std::erase_if(out, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return out;
}

std::optional<std::string> base_host(const Url& base) {
  // A base without a host gives nullopt, not "", because an empty host and no host serialize
  // differently.
  return base.has_host() ? std::optional<std::string>(base.host()) : std::nullopt;
}

std::optional<std::string> owned(std::optional<std::string_view> s) {
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

}  // namespace

// Builds the URL record from the input; see Url::parse.
class UrlParser {
 public:
  static std::optional<Url> parse(std::string_view raw_input, const Url* base);

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  // The URL being built. A list path is kept serialized ("/a/b") with its
  // segment count, so appending and removing a segment never copies the rest.
  struct Record {
    std::string scheme;
    // Points into kSpecialSchemes, null for other schemes; set_scheme keeps it in step with
    // scheme.
    const SpecialScheme* special = nullptr;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    // nullopt when absent or equal to the scheme's default port.
    std::optional<std::uint16_t> port;
    bool opaque_path = false;
    std::string path;
    // Number of "/segment" pieces in path; stays 0 for an opaque path.
    std::size_t segments = 0;
    // nullopt differs from empty: input ending in "?" gives an empty query, which still serializes
    // its '?'.
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    void set_scheme(std::string_view s) {
      scheme = s;
      special = find_special_scheme(scheme);
    }
    void append_segment(std::string_view segment) {
      path.push_back('/');
      path.append(segment);
      ++segments;
    }
    void shorten_path() {
      // A file URL keeps its drive letter: "file:///C:/.." stays at "C:".
      if (scheme == "file" && segments == 1 && is_normalized_windows_drive_letter(first_segment(path))) {
        return;
      }
      if (segments == 0) return;
      // Every segment is preceded by '/', so rfind finds the start of the last one: "/a/b" becomes
      // "/a" and segments goes from 2 to 1.
      path.resize(path.rfind('/'));
      --segments;
    }
    void copy_authority_from(const Url& base) {
      username = base.username();
      password = base.password();
      host = base_host(base);
      port = base.port();
    }
    void copy_path_from(const Url& base) {
      path = base.path();
      opaque_path = base.has_opaque_path();
      // Segments never hold a raw '/', so counting slashes recovers the count: "/a/b" gives 2.
      segments = opaque_path ? 0 : static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
    }
  };

  static std::optional<Url> serialize(const Record& url);
};

std::optional<Url> UrlParser::parse(std::string_view raw_input, const Url* base) {
  const std::string input = preprocess(raw_input);
  // Signed, so p can be set to -1 and the loop's ++p brings it back to 0.
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  Record url;
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // Stepping p back before break makes the loop's ++p hand the same byte to the new state.
  std::ptrdiff_t p = 0;

  // Looks one byte ahead without consuming it; a state that wants it consumed also does ++p.
  const auto next_is = [&](char ch) { return p + 1 < n && input[static_cast<std::size_t>(p + 1)] == ch; };
  const auto rest = [&] { return std::string_view(input).substr(static_cast<std::size_t>(p)); };
  const auto base_is_file = [&] { return base != nullptr && base->scheme() == "file"; };
  // '?' and '#' open the query and the fragment from several states.
  const auto maybe_start_query_or_fragment = [&](int c) {
    if (c == '?') {
      url.query.emplace();
      state = State::kQuery;
    } else if (c == '#') {
      url.fragment.emplace();
      state = State::kFragment;
    } else {
      // Other bytes leave the state unchanged so the caller can handle them.
      return false;
    }
    return true;
  };

  // Each state reads the byte at p (kEof past the end). Every decision is
  // made on ASCII bytes; the bytes of other characters are only copied or
  // percent-encoded, which is the same as encoding their UTF-8 form.
  for (;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : kEof;
    // A backslash counts as a slash only for special schemes: "http:\\\\h" has a host, "foo:\\\\h"
    // does not.
    const bool is_slash = c == '/' || (url.special != nullptr && c == '\\');
    const bool ends_authority = c == kEof || is_slash || c == '?' || c == '#';

    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::kScheme;
        } else {
          // A first byte that is not a letter means no scheme; the byte is read again in
          // kNoScheme.
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.set_scheme(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (url.special != nullptr && base != nullptr && base->scheme() == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url.special != nullptr) {
            state = State::kSpecialAuthoritySlashes;
          } else if (next_is('/')) {
            state = State::kPathOrAuthority;
            // Consumes the first '/'; kPathOrAuthority then checks the byte after it for the
            // second.
            ++p;
          } else {
            // A non-special scheme not followed by '/' has an opaque path, as in "mailto:x".
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          // Not a scheme after all: read the whole input again as relative.
          buffer.clear();
          state = State::kNoScheme;
          // The loop's ++p restarts the scan at byte 0; the partial scheme was never stored in
          // url.
          p = -1;
        }
        break;

      case State::kNoScheme:
        // Without a base, or against an opaque-path base, only fragment-only input such as "#x"
        // can resolve; anything else fails.
        if (base == nullptr || (base->has_opaque_path() && c != '#')) return std::nullopt;
        if (base->has_opaque_path()) {
          url.set_scheme(base->scheme());
          url.copy_path_from(*base);
          url.query = owned(base->query());
          // The '#' is consumed here, so kFragment starts with the byte after it.
          url.fragment.emplace();
          state = State::kFragment;
        } else {
          state = base_is_file() ? State::kFile : State::kRelative;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        // "//" after the scheme starts an authority; anything else is a path relative to the base.
        if (c == '/' && next_is('/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        // base is non-null here: both ways into kRelative, from kNoScheme and from
        // kSpecialRelativeOrAuthority, require a base.
        url.set_scheme(base->scheme());
        if (c == '/' || (url.special != nullptr && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          url.copy_authority_from(*base);
          url.copy_path_from(*base);
          url.query = owned(base->query());
          // Empty input keeps the base's path and query; '?' or '#' replaces the query or
          // fragment; any other byte drops the base query and replaces the base's last segment:
          // base path "/a/b" with "c" gives "/a/c".
          if (!maybe_start_query_or_fragment(c) && c != kEof) {
            url.query.reset();
            url.shorten_path();
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (url.special != nullptr && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          url.copy_authority_from(*base);
          state = State::kPath;
          --p;
        }
        break;

      // Without "//", the byte is read again, so "http:example.com" still reaches the authority.
      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && next_is('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        // Any run of slashes and backslashes is skipped.
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // Only the last '@' ends the credentials; earlier ones are data.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            // Only the first ':' splits username from password; later colons are encoded into the
            // password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
            } else {
              append_percent_encoded(password_token_seen ? url.password : url.username,
                                     static_cast<unsigned char>(b), EncodeSet::kUserinfo);
            }
          }
          buffer.clear();
        } else if (ends_authority) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // Read the text after the credentials again as the host.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kHost:
        // Colons inside brackets belong to an IPv6 literal such as "[::1]".
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          // Non-special schemes ask parse_host for an opaque host.
          url.host = url_internal::parse_host(buffer, url.special == nullptr);
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::kPort;
        } else if (ends_authority) {
          --p;
          if (url.special != nullptr && buffer.empty()) return std::nullopt;
          url.host = url_internal::parse_host(buffer, url.special == nullptr);
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (ends_authority) {
          if (!buffer.empty()) {
            unsigned value = 0;
            for (const char d : buffer) {
              // Checked after each digit, so value never overflows; leading zeros are fine: "0080"
              // gives 80.
              value = value * 10 + static_cast<unsigned>(d - '0');
              if (value > 65535) return std::nullopt;
            }
            const auto port = static_cast<std::uint16_t>(value);
            url.port = url.special != nullptr && url.special->default_port == port
                           ? std::nullopt
                           : std::optional<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        url.set_scheme("file");
        // The host starts empty and is replaced by the base's host or by kFileHost when one
        // applies.
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_is_file()) {
          url.host = base_host(*base);
          url.copy_path_from(*base);
          url.query = owned(base->query());
          if (!maybe_start_query_or_fragment(c) && c != kEof) {
            url.query.reset();
            // A drive letter in the input clears the base path instead of shortening it, so "C:/x"
            // does not land under the base's directory.
            if (!starts_with_windows_drive_letter(rest())) {
              url.shorten_path();
            } else {
              url.path.clear();
              url.segments = 0;
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base_is_file()) {
            url.host = base_host(*base);
            const std::string_view base_drive = first_segment(base->path());
            if (!starts_with_windows_drive_letter(rest()) && is_normalized_windows_drive_letter(base_drive)) {
              url.append_segment(base_drive);
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x" names a drive, not a host: the buffer becomes
            // the first path segment.
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host.emplace();
            state = State::kPathStart;
          } else {
            url.host = url_internal::parse_host(buffer, /*is_opaque=*/false);
            if (!url.host) return std::nullopt;
            if (*url.host == "localhost") url.host->clear();
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPathStart:
        if (url.special != nullptr) {
          state = State::kPath;
          // A leading slash is consumed because append_segment adds its own; any other byte is
          // read again in kPath.
          if (c != '/' && c != '\\') --p;
        } else if (!maybe_start_query_or_fragment(c) && c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        if (c == kEof || is_slash || c == '?' || c == '#') {
          if (is_double_dot_segment(buffer)) {
            url.shorten_path();
            // A ".." at the end keeps a trailing slash: "/a/b/.." shortens to "/a" then appends ""
            // to give "/a/".
            if (!is_slash) url.append_segment("");
          } else if (is_single_dot_segment(buffer)) {
            // "/a/." gives "/a/"; followed by a slash the "." segment simply vanishes.
            if (!is_slash) url.append_segment("");
          } else {
            // Only the first segment of a file URL is normalized: "C|" becomes "C:".
            if (url.scheme == "file" && url.segments == 0 && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.append_segment(buffer);
          }
          buffer.clear();
          // On a slash or at the end this does nothing and the state stays kPath.
          maybe_start_query_or_fragment(c);
        } else {
          append_percent_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::kPath);
        }
        break;

      case State::kOpaquePath:
        if (c == '?' || c == '#' || c == kEof) {
          // Trailing spaces would not survive a later removal of the query
          // or fragment, so the path never keeps them.
          while (!url.path.empty() && url.path.back() == ' ') url.path.pop_back();
          // After the trim, the '?' or '#' opens the query or fragment; at the end it does
          // nothing.
          maybe_start_query_or_fragment(c);
        } else {
          append_percent_encoded(url.path, static_cast<unsigned char>(c), EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          // Special schemes use their own query encode set.
          append_percent_encoded(*url.query, static_cast<unsigned char>(c),
                                 url.special != nullptr ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        }
        break;

      case State::kFragment:
        if (c != kEof) append_percent_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::kFragment);
        break;
    }
    // Tested after the switch so the end is seen once; a state that steps p back at kEof hands
    // kEof to its next state, which is how the end passes from host to path start to path.
    if (p >= n) break;
  }
  return serialize(url);
}

std::optional<Url> UrlParser::serialize(const Record& url) {
  Url out;
  std::string& h = out.href_;
  // Current length used as the next offset; the cast is safe because longer results are rejected
  // before returning.
  const auto here = [&] { return static_cast<std::uint32_t>(h.size()); };
  // 16 covers the fixed text: "://" plus ':' and '@' for credentials, ':' and five port digits,
  // "/.", '?' and '#' total 15.
  h.reserve(url.scheme.size() + url.username.size() + url.password.size() + url.path.size() +
            (url.host ? url.host->size() : 0) + (url.query ? url.query->size() : 0) +
            (url.fragment ? url.fragment->size() : 0) + 16);
  h.append(url.scheme);
  out.scheme_end_ = here();
  h.push_back(':');
  if (url.host) {
    h.append("//");
    out.username_begin_ = here();
    h.append(url.username);
    // Without a password its offsets equal the username's end, so password() returns "".
    out.username_end_ = out.password_begin_ = out.password_end_ = here();
    if (!url.password.empty()) {
      h.push_back(':');
      out.password_begin_ = here();
      h.append(url.password);
      out.password_end_ = here();
    }
    // The '@' appears only when there are credentials; an empty password never produces "user:@".
    if (!url.username.empty() || !url.password.empty()) h.push_back('@');
    out.host_begin_ = here();
    h.append(*url.host);
    out.host_end_ = here();
    if (url.port) {
      h.push_back(':');
      char buf[8];
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *url.port);
      h.append(buf, end);
    }
  } else {
    // With no host every authority offset collapses to one point, so those accessors return "".
    out.username_begin_ = out.username_end_ = out.password_begin_ = out.password_end_ = here();
    out.host_begin_ = out.host_end_ = here();
    // Without "/." a path starting with an empty segment would read back as
    // an authority ("web+demo:/.//not-a-host/").
    if (!url.opaque_path && url.segments > 1 && url.path.starts_with("//")) h.append("/.");
  }
  // Recorded after any "/." prefix, so path() never includes it.
  out.path_begin_ = here();
  h.append(url.path);
  out.path_end_ = here();
  if (url.query) {
    h.push_back('?');
    out.query_begin_ = here();
    h.append(*url.query);
  }
  if (url.fragment) {
    h.push_back('#');
    out.fragment_begin_ = here();
    h.append(*url.fragment);
  }
  // Offsets are 32-bit; no real URL comes near 4 GiB.
  if (h.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  out.port_ = url.port;
  out.has_host_ = url.host.has_value();
  out.opaque_path_ = url.opaque_path;
  return out;
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) { return UrlParser::parse(input, base); }

// scheme_end_ is the index of ':', so the substring stops just before it.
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
  // The query ends at the '#' just before the fragment's start, otherwise at the end of href_.
  const std::size_t end = fragment_begin_ ? *fragment_begin_ - 1 : href_.size();
  return std::string_view(href_).substr(*query_begin_, end - *query_begin_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_begin_) return std::nullopt;
  return std::string_view(href_).substr(*fragment_begin_);
}

bool Url::has_opaque_path() const { return opaque_path_; }

bool Url::is_special() const { return find_special_scheme(scheme()) != nullptr; }

std::string Url::protocol() const { return std::string(scheme()) + ":"; }

std::string Url::host_and_port() const {
  std::string out(host());
  if (port_) out.append(":").append(port_text());
  return out;
}

std::string Url::hostname() const { return std::string(host()); }

std::string Url::port_text() const {
  if (!port_) return {};
  char buf[8];
  // Eight bytes hold the five digits of any uint16.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *port_);
  return std::string(buf, end);
}

std::string Url::pathname() const { return std::string(path()); }

namespace {

// "<mark><part>", or "" for an absent or empty part.
std::string marked(char mark, std::optional<std::string_view> part) {
  std::string out;
  // An empty query or fragment yields "" just like an absent one, so "x?" has search "".
  if (!part || part->empty()) return out;
  out.reserve(part->size() + 1);
  out.push_back(mark);
  out.append(*part);
  return out;
}

}  // namespace

std::string Url::search() const { return marked('?', query()); }

std::string Url::hash() const { return marked('#', fragment()); }

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // A blob URL carries the origin of the http(s) URL it wraps.
    const auto inner = Url::parse(path());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (s == "ftp" || s == "http" || s == "https" || s == "ws" || s == "wss") {
    // Only these five schemes get a tuple origin; file and all others give "null".
    return std::string(s) + "://" + host_and_port();
  }
  return "null";
}

std::optional<std::string> file_url_to_path(const Url& url) {
  if (url.scheme() != "file" || !url.has_host()) return std::nullopt;
  // Only an empty host or "localhost" counts as local.
  if (!url.host().empty() && url.host() != "localhost") return std::nullopt;
  std::string path = url_internal::percent_decode(url.path());
  // A NUL produced by decoding, such as from "%00", makes the conversion fail.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace base
