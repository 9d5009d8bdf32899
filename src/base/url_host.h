// Host parsing for the URL parser: domains (through IDNA), IPv4 and IPv6
// addresses, and the opaque hosts of non-special schemes.
// Internal to base: include only from the url*.cc files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base::url_internal {

// Parses the raw host text of a URL (not yet percent-decoded) and returns the
// host's serialization: a lower-case ASCII domain, a dotted IPv4 address, a
// bracketed compressed IPv6 address, or a percent-encoded opaque host.
// `is_opaque` is true for non-special schemes. Returns nullopt when the text
// is not a valid host. `input` must be valid UTF-8.
[[nodiscard]] std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace base::url_internal
