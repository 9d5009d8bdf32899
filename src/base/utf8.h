// UTF-8 validation and lossy decoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed sequence that starts at `bytes[i]` (1 to 4), or
// 0 when it is ill-formed; then `*bad` is the length of its maximal
// ill-formed prefix (at least 1), the span one U+FFFD replaces.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i, std::size_t* bad);

// Number of UTF-16 code units of the well-formed UTF-8 text `bytes`: one per
// character, two for a character above U+FFFF (the length a JavaScript
// string of the same text has).
[[nodiscard]] std::size_t utf16_length(std::string_view bytes);

// Copies `bytes`, replacing each maximal ill-formed subsequence by U+FFFD, the
// way the Unicode standard recommends (and WHATWG decoders do).
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace base
