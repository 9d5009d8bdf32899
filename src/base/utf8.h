// UTF-8 validation and lossy decoding.
#pragma once

#include <string>
#include <string_view>

namespace base {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Copies `bytes`, replacing each maximal ill-formed subsequence by U+FFFD, the
// way the Unicode standard recommends (and WHATWG decoders do).
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace base
