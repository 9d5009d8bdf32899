// The HTTP "Range" request header, as the asset protocol honours it: one
// byte range per request, which is what media elements send when they seek.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace framework::gtk {

struct ByteRange {
  enum class Kind {
    kWhole,          // no usable range: answer 200 with the whole file
    kPartial,        // answer 206 with [first, first + length)
    kUnsatisfiable,  // answer 416 with "Content-Range: bytes */<size>"
  };
  Kind kind = Kind::kWhole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// Interprets `header` (the Range header's value, none when absent) for a
// file of `size` bytes. Forms: "bytes=a-b", "bytes=a-", "bytes=-n". A header
// that does not parse, or that asks for several ranges, is ignored and the
// whole file is served, as HTTP allows.
[[nodiscard]] ByteRange parse_byte_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace framework::gtk
