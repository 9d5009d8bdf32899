// gzip streams (RFC 1952) through zlib, for the history archive. Internal to
// the store.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace store {

// One gzip member of `text` at deflate `level`, with a plain header (no file
// name, comment or extra field). The error is zlib's code.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, int> gzip_compress(std::string_view text, int level);

enum class GunzipError { kCorrupt };

// Decompresses the first gzip member of `compressed`, producing at most
// `max_output` bytes (decompression stops there; the caller compares the
// length it expected). Anything that is not an intact gzip stream up to
// that point, a truncated one included, is kCorrupt.
[[nodiscard]] std::expected<std::string, GunzipError> gunzip_limited(std::span<const std::uint8_t> compressed,
                                                                     std::size_t max_output);

}  // namespace store
