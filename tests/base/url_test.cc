#include "base/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"

namespace base {
namespace {

json::value load_wpt_data(const std::string& name) {
  const std::string path = std::string(ZOR_TESTDATA_DIR) + "/wpt-url/" + name;
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto parsed = json::parse(text);
  if (!parsed) {
    ADD_FAILURE() << path << ": " << parsed.error();
    return json::array();
  }
  return std::move(*parsed);
}

std::string str(const json::value& v) { return std::string(v.as_string()); }

// Cases of urltestdata.json this build cannot pass, by exact input, with the
// reason. Each one is also checked to still fail, so the list cannot go stale.
const std::set<std::string> kKnownUrlFailures = {};

// Differences between one parse and the expectations of one data entry.
std::vector<std::string> mismatches(const json::object& expected, const std::optional<Url>& url) {
  std::vector<std::string> out;
  const json::value* failure = expected.if_contains("failure");
  if (failure != nullptr && failure->is_bool() && failure->as_bool()) {
    if (url) out.push_back("parsed as " + url->href() + " but should fail");
    return out;
  }
  if (!url) {
    out.push_back("failed to parse, expected " + str(expected.at("href")));
    return out;
  }
  const std::pair<const char*, std::string> actual[] = {
      {"href", url->href()},         {"protocol", url->protocol()}, {"username", std::string(url->username())},
      {"password", std::string(url->password())}, {"host", url->host_and_port()},
      {"hostname", url->hostname()}, {"port", url->port_text()},    {"pathname", url->pathname()},
      {"search", url->search()},     {"hash", url->hash()},         {"origin", url->origin()},
  };
  for (const auto& [field, value] : actual) {
    const json::value* want = expected.if_contains(field);
    if (want == nullptr) continue;  // "origin" is not given for every case
    if (str(*want) != value) out.push_back(std::string(field) + ": got \"" + value + "\", want \"" + str(*want) + "\"");
  }
  return out;
}

// Every case of the WPT URL test data: failures must fail, the others must
// give the expected components.
TEST(UrlWpt, EveryCaseMatches) {
  const json::value data = load_wpt_data("urltestdata.json");
  int cases = 0;
  int passed = 0;
  for (const json::value& entry : data.as_array()) {
    if (!entry.is_object()) continue;  // a comment line
    const json::object& expected = entry.as_object();
    const std::string input = str(expected.at("input"));
    std::optional<Url> base;
    if (const json::value* b = expected.if_contains("base"); b != nullptr && b->is_string()) {
      base = Url::parse(b->as_string());
      ASSERT_TRUE(base.has_value()) << "base of " << input << ": " << str(*b);
    }
    ++cases;
    const std::vector<std::string> problems = mismatches(expected, Url::parse(input, base ? &*base : nullptr));
    if (kKnownUrlFailures.contains(input)) {
      EXPECT_FALSE(problems.empty()) << "known failure now passes, remove it from the list: " << input;
      continue;
    }
    if (problems.empty()) {
      ++passed;
      continue;
    }
    std::string report;
    for (const std::string& p : problems) report += "\n  " + p;
    ADD_FAILURE() << "input \"" << input << "\" base " << (base ? base->href() : "null") << report;
  }
  EXPECT_GT(cases, 800);  // the data file really was read
  EXPECT_EQ(passed + static_cast<int>(kKnownUrlFailures.size()), cases);
  RecordProperty("wpt_cases", cases);
  RecordProperty("wpt_passed", passed);
}

// Every case of the WPT form data: name-value pairs in order.
TEST(UrlFormUrlencoded, EveryWptCaseMatches) {
  const json::value data = load_wpt_data("urlencoded-parser-data.json");
  int cases = 0;
  for (const json::value& entry : data.as_array()) {
    const json::object& c = entry.as_object();
    const std::string input = str(c.at("input"));
    std::vector<std::pair<std::string, std::string>> want;
    for (const json::value& pair : c.at("output").as_array()) {
      want.emplace_back(str(pair.as_array().at(0)), str(pair.as_array().at(1)));
    }
    EXPECT_EQ(parse_form_urlencoded(input), want) << "input \"" << input << "\"";
    ++cases;
  }
  EXPECT_GT(cases, 20);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// '+' is a space but "%2B" a plus; bad escapes stay as written; invalid
// UTF-8, raw or escaped, becomes U+FFFD; empty pieces between '&' vanish.
TEST(UrlFormUrlencoded, DecodesPlusEscapesAndInvalidUtf8) {
  EXPECT_EQ(parse_form_urlencoded("a=b+c&d=%2B&&e"), (Pairs{{"a", "b c"}, {"d", "+"}, {"e", ""}}));
  EXPECT_EQ(parse_form_urlencoded("q=%zz%4&x==1"), (Pairs{{"q", "%zz%4"}, {"x", "=1"}}));
  EXPECT_EQ(parse_form_urlencoded("%FFn=\xC3"), (Pairs{{"\xEF\xBF\xBDn", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(parse_form_urlencoded("code=a%2Fb&sb_flow_id=%E4%BD%A0"), (Pairs{{"code", "a/b"}, {"sb_flow_id", "你"}}));
}

struct AccessorCase {
  const char* input;
  const char* href;
  const char* scheme;
  const char* username;
  const char* password;
  bool has_host;
  const char* host;
  std::optional<std::uint16_t> port;
  const char* path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
  bool special;
  bool opaque_path;
  const char* origin;
};

// The raw components the app reads: deep links, its own origins, credentials.
TEST(UrlAccessors, GiveRawComponents) {
  const AccessorCase cases[] = {
      {"zor-beta://auth/callback?code=a&sb_flow_id=f1#x", "zor-beta://auth/callback?code=a&sb_flow_id=f1#x",
       "zor-beta", "", "", true, "auth", std::nullopt, "/callback", "code=a&sb_flow_id=f1", "x", false, false,
       "null"},
      {"app://localhost/index.html", "app://localhost/index.html", "app", "", "", true, "localhost", std::nullopt,
       "/index.html", std::nullopt, std::nullopt, false, false, "null"},
      {"HTTP://App.LocalHost:80/", "http://app.localhost/", "http", "", "", true, "app.localhost", std::nullopt, "/",
       std::nullopt, std::nullopt, true, false, "http://app.localhost"},
      {"http://app.localhost:8080", "http://app.localhost:8080/", "http", "", "", true, "app.localhost", 8080, "/",
       std::nullopt, std::nullopt, true, false, "http://app.localhost:8080"},
      {"http://u:p@app.localhost/", "http://u:p@app.localhost/", "http", "u", "p", true, "app.localhost",
       std::nullopt, "/", std::nullopt, std::nullopt, true, false, "http://app.localhost"},
      {"https://[::1]:443/a?#", "https://[::1]/a?#", "https", "", "", true, "[::1]", std::nullopt, "/a", "", "", true,
       false, "https://[::1]"},
      {"zor-beta:open?x=1", "zor-beta:open?x=1", "zor-beta", "", "", false, "", std::nullopt, "open", "x=1",
       std::nullopt, false, true, "null"},
  };
  for (const AccessorCase& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->username(), c.username);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->has_host(), c.has_host);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->is_special(), c.special);
    EXPECT_EQ(url->has_opaque_path(), c.opaque_path);
    EXPECT_EQ(url->origin(), c.origin);
  }
}

// A base URL resolves relative references, and an equal href means equal URLs.
TEST(UrlAccessors, ResolvesAgainstBase) {
  const auto base = Url::parse("app://localhost/pages/index.html?x#y");
  ASSERT_TRUE(base.has_value());
  const auto url = Url::parse("../img/a b.png", &*base);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "app://localhost/img/a%20b.png");
  EXPECT_EQ(*url, *Url::parse("app://localhost/img/a%20b.png"));
  EXPECT_FALSE(Url::parse("img.png").has_value());  // relative without a base
}

// Invalid UTF-8 reads as U+FFFD: escaped in a path, refused in a domain.
TEST(UrlParse, ReplacesInvalidUtf8) {
  EXPECT_EQ(Url::parse("http://a/\xFF\xC3?\xE2\x82")->href(), "http://a/%EF%BF%BD%EF%BF%BD?%EF%BF%BD");
  EXPECT_FALSE(Url::parse("http://\xFF.com/").has_value());
  EXPECT_EQ(Url::parse("sc://\xFF/")->host(), "%EF%BF%BD");
}

// Long inputs stay cheap: many segments, "..", '@' and escapes in one URL.
TEST(UrlParse, HandlesLongInputs) {
  std::string input = "http://";
  input.append(10000, '@');
  input.append("h/");
  for (int i = 0; i < 20000; ++i) input.append("a/../b/");
  input.append(100000, ' ');
  input.append("x");
  const auto url = Url::parse(input);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username().size(), 3u * 9999);
  EXPECT_EQ(url->path().size(), 2u * 20000 + 1 + 3 * 100000 + 1);
}

struct FilePathCase {
  const char* url;
  std::optional<std::string> path;
};

// Local file URLs map to their decoded path; remote hosts, other schemes and
// NUL bytes give no path.
TEST(UrlFileUrlToPath, DecodesLocalPaths) {
  const FilePathCase cases[] = {
      {"file:///home/u/a%20b.txt", "/home/u/a b.txt"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"file://LOCALHOST/tmp/%E4%BD%A0", "/tmp/你"},
      {"file:/tmp/./y/../z", "/tmp/z"},
      {"file:///tmp/%FF", "/tmp/\xFF"},
      {"file:///", "/"},
      {"file://server/share/x", std::nullopt},
      {"http://localhost/tmp/x", std::nullopt},
      {"app://localhost/tmp/x", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
  };
  for (const FilePathCase& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = Url::parse(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(file_url_to_path(*url), c.path);
  }
}

}  // namespace
}  // namespace base
