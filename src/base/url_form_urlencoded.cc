/*
 * Splits form-urlencoded text into decoded name/value pairs, keeping their order and any
 * duplicates. Each '&'-separated sequence becomes one pair, whose parts are decoded by turning '+'
 * into a space, percent-decoding, then replacing invalid UTF-8.
 */
#include "base/url.h"
#include "base/url_percent_encoding.h"
#include "base/utf8.h"

namespace base {
namespace {

std::string decode_form_component(std::string_view raw) {
  // '+' is replaced before percent-decoding, so "%2B" still yields a literal '+'.
  std::string plus_as_space(raw);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return utf8_lossy(url_internal::percent_decode(plus_as_space));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view sequence = input.substr(start, end - start);
    // Empty sequences are skipped, so "a=1&&b" gives ("a","1") and ("b","").
    if (!sequence.empty()) {
      const std::size_t eq = sequence.find('=');
      const std::string_view name = sequence.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      pairs.emplace_back(decode_form_component(name), decode_form_component(value));
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace base
