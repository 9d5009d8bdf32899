/*
 * Compresses text into one gzip member and decompresses one under an output cap, both by driving a
 * zlib stream in loops. Each loop feeds input in pieces no larger than zlib's 32-bit counters and
 * hands zlib output room step by step. Compression sizes its buffer with deflateBound and grows it
 * by kBufferBytes when that runs out. Decompression grows its string one step at a time and stops
 * at the cap, at the stream's end or on an error.
 */
#include "store/gzip_codec.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace store {
namespace {

// zlib's window bits plus 16 select the gzip wrapper.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;
// Output is produced, and the limit checked, in steps of this size.
constexpr std::size_t kBufferBytes = 32 * 1024;

// zlib counts in 32-bit units; larger inputs are fed in pieces.
constexpr std::size_t kMaxChunk = std::numeric_limits<uInt>::max();

}  // namespace

std::expected<std::vector<std::uint8_t>, int> gzip_compress(std::string_view text, int level) {
  z_stream stream{};
  int rc = deflateInit2(&stream, level, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return std::unexpected(rc);
  // deflateBound sizes the buffer so one pass usually fits; the inner loop still grows it whenever
  // it is full.
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(text.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  std::size_t remaining = text.size();
  std::size_t produced = 0;
  do {
    const std::size_t chunk = std::min(remaining, kMaxChunk);
    stream.avail_in = static_cast<uInt>(chunk);
    remaining -= chunk;
    // Only the last piece gets Z_FINISH; earlier pieces use Z_NO_FLUSH, so deflate may hold back
    // output until more input arrives.
    const int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
    // The inner loop repeats while deflate used all the room it was given, since more output may
    // be pending, and on the final piece until Z_STREAM_END.
    do {
      if (produced == out.size()) out.resize(out.size() + kBufferBytes);
      stream.next_out = out.data() + produced;
      stream.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxChunk));
      const std::size_t room = stream.avail_out;
      rc = deflate(&stream, flush);
      // The bytes written are the room given minus the room left.
      produced += room - stream.avail_out;
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&stream);
        return std::unexpected(rc);
      }
    } while (stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  } while (remaining > 0);
  deflateEnd(&stream);
  // Trims the vector to the bytes written, dropping the unused tail of the bound.
  out.resize(produced);
  return out;
}

std::expected<std::string, GunzipError> gunzip_limited(std::span<const std::uint8_t> compressed,
                                                       std::size_t max_output) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return std::unexpected(GunzipError::kCorrupt);
  stream.next_in = const_cast<Bytef*>(compressed.data());
  std::size_t remaining = compressed.size();
  std::string out;
  int rc = Z_OK;
  while (out.size() < max_output) {
    if (stream.avail_in == 0) {
      if (remaining == 0) break;  // input ended before the stream did
      const std::size_t chunk = std::min(remaining, kMaxChunk);
      stream.avail_in = static_cast<uInt>(chunk);
      remaining -= chunk;
    }
    const std::size_t before = out.size();
    // The step never passes the cap: with max_output 33554433 and 33554432 bytes already out, the
    // step is 1.
    const std::size_t step = std::min(kBufferBytes, max_output - before);
    out.resize(before + step);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    stream.avail_out = static_cast<uInt>(step);
    rc = inflate(&stream, Z_NO_FLUSH);
    // Shrinks the string back to the bytes inflate actually wrote.
    out.resize(before + (step - stream.avail_out));
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR only means no progress was possible with the current buffers, so the loop goes
    // on; any other code ends it and falls to kCorrupt below.
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  inflateEnd(&stream);
  // Reaching the output limit mid-stream is not a fault of the stream.
  if (rc == Z_STREAM_END || out.size() >= max_output) return out;
  return std::unexpected(GunzipError::kCorrupt);
}

}  // namespace store
