// Writing JSON strings for answers: one text in a single pass, whose bytes
// may not all be UTF-8, and Base64 content without an intermediate copy.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

namespace base::json {

// Appends `text` to `out` as a JSON string with the compact writer's
// escapes ('"', '\\' and characters below U+0020), every ill-formed UTF-8
// sequence replaced by U+FFFD as utf8_lossy() does, in one scan of `text`.
void append_string_lossy(std::string& out, std::string_view text);

// The Base64 text of `bytes` as a JSON string value, encoded straight into
// the value's own buffer: a large answer is not copied from a text first.
[[nodiscard]] value base64_string_value(std::span<const std::uint8_t> bytes);
[[nodiscard]] value base64_string_value(std::string_view bytes);

}  // namespace base::json
