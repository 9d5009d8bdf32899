/*
 * Converts bytes to and from standard Base64 text using one 64-symbol alphabet and a 256-entry
 * reverse table built from it at compile time. Encoding sizes the output once and fills it in
 * place, three bytes to four symbols. Decoding sizes the result from the padding and decodes every
 * quad but the last as plain symbols. It then checks the last quad's padding and leftover bits,
 * refusing any text that breaks them.
 */
#include "base/base64.h"

#include <array>

namespace base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Marks bytes outside the alphabet in the decode table; '=' keeps this value too, so padding never
// decodes as a symbol.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  // Each alphabet character maps to its position 0..63; every other byte stays kInvalid.
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  const std::size_t size = base64_encoded_size(bytes.size());
  std::string out;
  // The second argument of the callback is not the size asked for with
  // every standard library (GCC 12 passes the capacity).
  out.resize_and_overwrite(size, [&](char* data, std::size_t) {
    base64_encode_to(bytes, data);
    // Returns the exact encoded length, so the string ends there whatever capacity the library
    // passed.
    return size;
  });
  return out;
}

void base64_encode_to(std::span<const std::uint8_t> bytes, char* o) {
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form a 24-bit number, read out as four 6-bit indexes from the top.
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = kAlphabet[(n >> 6) & 63];
    *o++ = kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two symbols and "==": 0x4D makes n = 0x4D0000, indexes 19 and 16, so
  // "TQ==".
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = kAlphabet[(n >> 6) & 63];
    *o++ = '=';
  }
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::size_t base64_decoded_size(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t size = text.size() / 4 * 3;
  // Each '=' removes one byte from a quad's three: "TQ==" gives 3 - 1 - 1 = 1.
  if (text.back() == '=') --size;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  return size;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(base64_decoded_size(text));
  // Empty text returns here, before the last quad is read through in[0].
  if (text.empty()) return out;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out.data();
  // Only the last quad may hold padding; an '=' in an earlier quad decodes to kInvalid and is
  // refused.
  const std::size_t full_quads = text.size() / 4 - 1;
  for (std::size_t q = 0; q < full_quads; ++q, in += 4) {
    const std::uint8_t a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]], d = kDecode[in[3]];
    // An invalid symbol is 0xFF, whose top bits 0xC0 no value 0..63 has, so one OR of the four
    // catches it.
    if ((a | b | c | d) == kInvalid || ((a | b | c | d) & 0xC0) != 0) return std::nullopt;
    const std::uint32_t n = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    *o++ = static_cast<std::uint8_t>(n >> 16);
    *o++ = static_cast<std::uint8_t>(n >> 8);
    *o++ = static_cast<std::uint8_t>(n);
  }
  // The last quad may carry padding: "xx==" or "xxx=".
  const std::uint8_t a = kDecode[in[0]], b = kDecode[in[1]];
  if (a == kInvalid || b == kInvalid) return std::nullopt;
  if (in[2] == '=') {
    // "xx==" carries 12 bits for one byte, so b's low four bits must be zero; "TR==" fails because
    // 17 & 0x0F is 1.
    if (in[3] != '=' || (b & 0x0F) != 0) return std::nullopt;
    *o++ = static_cast<std::uint8_t>((a << 2) | (b >> 4));
    return out;
  }
  // Decoded only after the '=' test, since '=' itself maps to kInvalid.
  const std::uint8_t c = kDecode[in[2]];
  if (c == kInvalid) return std::nullopt;
  if (in[3] == '=') {
    // "xxx=" carries 18 bits for two bytes, so c's low two bits must be zero.
    if ((c & 0x03) != 0) return std::nullopt;
    *o++ = static_cast<std::uint8_t>((a << 2) | (b >> 4));
    *o++ = static_cast<std::uint8_t>((b << 4) | (c >> 2));
    return out;
  }
  const std::uint8_t d = kDecode[in[3]];
  if (d == kInvalid) return std::nullopt;
  const std::uint32_t n = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
  *o++ = static_cast<std::uint8_t>(n >> 16);
  *o++ = static_cast<std::uint8_t>(n >> 8);
  *o++ = static_cast<std::uint8_t>(n);
  return out;
}

}  // namespace base
