// Version-4 UUIDs from the operating system's random source.
#pragma once

#include <string>
#include <string_view>

namespace base {

// 36 lowercase characters in 8-4-4-4-12 groups. Aborts if the random source
// fails, which only happens when the system is broken.
[[nodiscard]] std::string uuid_v4();

// True for text of exactly that form with version 4 and the RFC 4122 variant.
[[nodiscard]] bool is_uuid_v4(std::string_view text);

}  // namespace base
