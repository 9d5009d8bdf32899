#include "base/json_string_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/base64.h"
#include "base/json_string_bytes.h"
#include "base/utf8.h"

namespace base::json {
namespace {

using detail::load_word;
using detail::word_has_special_byte;
using detail::write_escape;

// The text is written in chunks of this many input bytes; before each, the
// string is given room for the chunk at its worst ("\u00xx" for every byte),
// so the writing loop never checks for room.
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kMaxGrowth = 6;
// A UTF-8 sequence that starts in a chunk may end up to three bytes past it.
constexpr std::size_t kChunkRoom = (kChunk + 3) * kMaxGrowth;

}  // namespace

void append_string_lossy(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  // Room for the whole text when nothing needs an escape: such a text is
  // written without the string growing on the way.
  out.reserve(out.size() + text.size() + 2 + kChunkRoom);
  out.push_back('"');
  while (p < end) {
    const char* const chunk_end = p + std::min<std::size_t>(kChunk, static_cast<std::size_t>(end - p));
    const std::size_t used = out.size();
    out.resize_and_overwrite(used + kChunkRoom, [&](char* buffer, std::size_t) {
      char* o = buffer + used;
      while (p < chunk_end) {
        if (chunk_end - p >= 8) {
          const std::uint64_t w = load_word(p);
          if (!word_has_special_byte(w)) {
            std::memcpy(o, &w, sizeof w);
            o += 8;
            p += 8;
            continue;
          }
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
          std::size_t bad = 0;
          const std::size_t length =
              utf8_sequence_length(std::string_view(p, static_cast<std::size_t>(end - p)), 0, &bad);
          if (length > 0) {
            o = std::copy_n(p, length, o);
            p += length;
          } else {
            o = std::copy_n("\xEF\xBF\xBD", 3, o);
            p += bad;
          }
        } else if (c < 0x20 || c == '"' || c == '\\') {
          o = write_escape(o, c);
          ++p;
        } else {
          *o++ = static_cast<char>(c);
          ++p;
        }
      }
      return static_cast<std::size_t>(o - buffer);
    });
  }
  out.push_back('"');
}

value base64_string_value(std::span<const std::uint8_t> bytes) {
  boost::json::string text;
  text.resize(base64_encoded_size(bytes.size()));
  base64_encode_to(bytes, text.data());
  return text;
}

value base64_string_value(std::string_view bytes) {
  return base64_string_value(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace base::json
