/*
 * Validates UTF-8, counts its UTF-16 length and replaces ill-formed bytes. utf8_sequence_length is
 * the byte-level decoder: is_valid_utf8 uses the length it returns, and utf8_lossy also uses its
 * bad-prefix length to size each replacement. utf16_length relies on bit masks alone.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace base {

// Requires i < s.size(). The first continuation byte has a narrowed range that rules out overlong
// forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t* bad) {
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = at(i);
  *bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Bytes 80 to C1 and F5 to FF never start a sequence, and *bad stays 1.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end fails, with *bad covering the valid prefix read so far.
    if (i + k >= s.size()) return 0;
    const std::uint8_t b = at(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    *bad = k + 1;
  }
  return need + 1;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII, sixteen bytes at a time.
    if (bytes.size() - i >= 16) {
      std::uint64_t words[2];
      std::memcpy(words, bytes.data() + i, sizeof words);
      // Any byte with its high bit set sends the block to the byte-by-byte path.
      if (((words[0] | words[1]) & 0x8080808080808080) == 0) {
        i += sizeof words;
        continue;
      }
    }
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence_length(bytes, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t utf16_length(std::string_view bytes) {
  // Every byte but a continuation byte (10xxxxxx) starts a character; a
  // four-byte lead (11110xxx) starts one that takes two units.
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  std::size_t units = 0;
  std::size_t i = 0;
  // The number of bytes of a word whose high bit is set, without a popcount
  // instruction (the build targets plain x86-64).
  const auto count_marked = [](std::uint64_t marks) {
    return static_cast<std::size_t>(((marks >> 7) * 0x0101010101010101) >> 56);
  };
  for (; bytes.size() - i >= 8; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, sizeof w);
    if ((w & kHighs) == 0) {
      units += 8;
      continue;
    }
    // Bit 7 set with bit 6 clear marks a continuation byte, and bits 7 to 4 all set mark a
    // four-byte lead. A shift moves a byte's bit 7 into the next byte's bit 0, which the mask
    // discards, so neighbouring bytes never mix.
    const std::uint64_t continuation = w & ~(w << 1) & kHighs;
    const std::uint64_t four_byte_lead = w & (w << 1) & (w << 2) & (w << 3) & kHighs;
    units += 8 - count_marked(continuation) + count_marked(four_byte_lead);
  }
  for (; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if ((b & 0xC0) != 0x80) ++units;
    if (b >= 0xF0) ++units;
  }
  return units;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence_length(bytes, i, &bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // The whole ill-formed prefix is skipped: E2 82 followed by 'A' becomes one U+FFFD and then
      // 'A'.
      i += bad;
    }
  }
  return out;
}

}  // namespace base
