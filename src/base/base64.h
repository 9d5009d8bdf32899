// Standard Base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);
// Writes the text of `bytes` to `out`, which has room for
// base64_encoded_size(bytes.size()) characters.
void base64_encode_to(std::span<const std::uint8_t> bytes, char* out);
[[nodiscard]] constexpr std::size_t base64_encoded_size(std::size_t size) { return (size + 2) / 3 * 4; }
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Strict decoding: the length is a multiple of four, only the standard
// alphabet, padding only at the end and canonical, no whitespace, and no
// non-zero bits left over in the last symbol. Anything else gives nullopt.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Size in bytes of the decoded form of a text that base64_decode accepts.
[[nodiscard]] std::size_t base64_decoded_size(std::string_view text);

}  // namespace base
