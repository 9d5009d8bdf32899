#include "media/output_check.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <fcntl.h>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
#include "platform/files.h"

namespace media {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Bounds that keep a damaged file cheap to judge. ffmpeg's renders have a
// handful of top-level boxes and an index of well under a megabyte (ten
// minutes at 30 frames a second is 18,000 samples).
constexpr std::size_t kMaxTopLevelBoxes = 1024;
constexpr std::size_t kMaxChildBoxes = 4096;
constexpr std::uint64_t kMaxMoovBytes = 32ull << 20;

std::uint64_t big_endian(Bytes bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) { return !__builtin_add_overflow(a, b, &sum); }

// Reads exactly `out.size()` bytes at `offset`.
bool read_exactly(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  auto read = platform::read_at(fd, offset, out);
  return read && *read == out.size();
}

// ---- MP4 -----------------------------------------------------------------

struct Box {
  std::string_view type;
  std::uint64_t payload = 0;  // offset of the contents, after the header
  std::uint64_t size = 0;     // size of the contents
};

// The header of the box at `offset` of a container whose contents end at
// `end`, given its first 16 bytes (fewer when the container ends sooner).
// A size of 0 (to the end) only where `to_end_allowed`.
std::optional<Box> box_at(Bytes header, std::uint64_t offset, std::uint64_t end, bool to_end_allowed) {
  const std::uint64_t left = end - offset;
  if (header.size() < 8) return std::nullopt;
  std::uint64_t size = big_endian(header.first(4));
  std::uint64_t header_size = 8;
  if (size == 1) {
    if (header.size() < 16) return std::nullopt;
    size = big_endian(header.subspan(8, 8));
    header_size = 16;
  } else if (size == 0) {
    if (!to_end_allowed) return std::nullopt;
    size = left;
  }
  if (size < header_size || size > left) return std::nullopt;
  return Box{std::string_view(reinterpret_cast<const char*>(header.data() + 4), 4), offset + header_size,
             size - header_size};
}

// The boxes that tile the contents `bytes` of a container exactly (their
// offsets relative to `bytes`), or nothing.
std::optional<std::vector<Box>> children(Bytes bytes) {
  std::vector<Box> boxes;
  std::uint64_t offset = 0;
  while (offset < bytes.size()) {
    if (boxes.size() == kMaxChildBoxes) return std::nullopt;
    const auto box = box_at(bytes.subspan(offset, std::min<std::uint64_t>(16, bytes.size() - offset)), offset,
                            bytes.size(), /*to_end_allowed=*/false);
    if (!box) return std::nullopt;
    boxes.push_back(*box);
    offset = box->payload + box->size;
  }
  return boxes;
}

Bytes contents(Bytes parent, const Box& box) { return parent.subspan(box.payload, box.size); }

// The only child of type `type`; nothing when it is missing or repeated.
std::optional<Box> only(const std::vector<Box>& boxes, std::string_view type) {
  std::optional<Box> found;
  for (const auto& box : boxes) {
    if (box.type != type) continue;
    if (found) return std::nullopt;
    found = box;
  }
  return found;
}

struct Mp4Top {
  std::uint64_t moov_payload = 0, moov_size = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> mdats;  // [start, end) of each payload, in file order
};

// The top-level boxes, which must tile the file and hold ftyp, one moov
// and at least one mdat.
std::optional<Mp4Top> top_level(int fd, std::uint64_t size) {
  Mp4Top top;
  bool ftyp = false, moov = false;
  std::uint64_t offset = 0;
  for (std::size_t count = 0; offset < size; ++count) {
    if (count == kMaxTopLevelBoxes) return std::nullopt;
    std::array<std::uint8_t, 16> header{};
    auto read = platform::read_at(fd, offset, std::span(header).first(std::min<std::uint64_t>(16, size - offset)));
    if (!read) return std::nullopt;
    const auto box = box_at(std::span(header).first(*read), offset, size, /*to_end_allowed=*/true);
    if (!box) return std::nullopt;
    if (box->type == "ftyp") ftyp = true;
    if (box->type == "moov") {
      if (moov) return std::nullopt;
      moov = true;
      top.moov_payload = box->payload;
      top.moov_size = box->size;
    }
    if (box->type == "mdat") top.mdats.emplace_back(box->payload, box->payload + box->size);
    offset = box->payload + box->size;
  }
  if (!ftyp || !moov || top.mdats.empty()) return std::nullopt;
  return top;
}

// The tables of one track's stbl, each a full box's contents after its
// version and flags.
struct SampleTables {
  Bytes stsd, stts, stsc, sizes, offsets;
  bool compact_sizes = false;  // stz2 rather than stsz
  bool wide_offsets = false;   // co64 rather than stco
};

std::uint64_t field(Bytes bytes, std::uint64_t offset, std::size_t width) {
  return big_endian(bytes.subspan(offset, width));
}

// A table with a 32-bit entry count after its version and flags, and
// exactly that many entries of `entry` bytes: its entry count, or nothing.
std::optional<std::uint64_t> counted_table(Bytes table, std::uint64_t entry) {
  if (table.size() < 8) return std::nullopt;
  const std::uint64_t count = field(table, 4, 4);
  if (table.size() - 8 != count * entry) return std::nullopt;
  return count;
}

// Sample sizes from stsz or stz2.
struct SampleSizes {
  Bytes table;
  std::uint64_t count = 0;
  std::uint64_t uniform = 0;  // every sample's size when not 0
  unsigned bits = 32;         // width of one entry of the table

  std::uint64_t at(std::uint64_t i) const {
    if (uniform != 0) return uniform;
    if (bits == 4) {
      const std::uint8_t byte = table[12 + i / 2];
      return i % 2 == 0 ? byte >> 4 : byte & 0x0F;
    }
    return field(table, 12 + i * (bits / 8), bits / 8);
  }
};

std::optional<SampleSizes> sample_sizes(const SampleTables& tables) {
  const Bytes table = tables.sizes;
  if (table.size() < 12) return std::nullopt;
  SampleSizes sizes{.table = table, .count = field(table, 8, 4)};
  std::uint64_t table_bytes = 0;
  if (tables.compact_sizes) {
    sizes.bits = table[7];
    if (sizes.bits != 4 && sizes.bits != 8 && sizes.bits != 16) return std::nullopt;
    table_bytes = (sizes.count * sizes.bits + 7) / 8;
  } else {
    sizes.uniform = field(table, 4, 4);
    table_bytes = sizes.uniform == 0 ? sizes.count * 4 : 0;
  }
  if (table.size() - 12 != table_bytes) return std::nullopt;
  return sizes;
}

// Whether `start` .. `end` lies inside one mdat payload.
bool inside_mdat(const Mp4Top& top, std::uint64_t start, std::uint64_t end) {
  // The payloads are in file order: the last one that starts at or before
  // `start` is the only candidate.
  auto after = std::upper_bound(top.mdats.begin(), top.mdats.end(), start,
                                [](std::uint64_t value, const auto& mdat) { return value < mdat.first; });
  if (after == top.mdats.begin()) return false;
  return end <= std::prev(after)->second;
}

// The sample count the tables agree on, with every sample inside an mdat.
std::optional<std::uint64_t> checked_samples(const SampleTables& tables, const Mp4Top& top) {
  // stsd: at least one sample description, each a box, filling the table.
  if (tables.stsd.size() < 8) return std::nullopt;
  const std::uint64_t descriptions = field(tables.stsd, 4, 4);
  const auto entries = children(tables.stsd.subspan(8));
  if (!entries || descriptions == 0 || entries->size() != descriptions) return std::nullopt;

  const auto sizes = sample_sizes(tables);
  if (!sizes || sizes->count == 0) return std::nullopt;
  const std::uint64_t samples = sizes->count;

  const auto time_entries = counted_table(tables.stts, 8);
  if (!time_entries) return std::nullopt;
  std::uint64_t timed = 0;
  for (std::uint64_t i = 0; i < *time_entries; ++i) {
    if (!add(timed, field(tables.stts, 8 + i * 8, 4), timed)) return std::nullopt;
  }
  if (timed != samples) return std::nullopt;

  const std::size_t offset_width = tables.wide_offsets ? 8 : 4;
  const auto chunks = counted_table(tables.offsets, offset_width);
  const auto runs = counted_table(tables.stsc, 12);
  if (!chunks || !runs || *chunks == 0 || *runs == 0) return std::nullopt;
  // stsc: runs of chunks from chunk 1 on, each starting after the one
  // before and inside the chunk table, with samples and a description.
  for (std::uint64_t i = 0; i < *runs; ++i) {
    const std::uint64_t first = field(tables.stsc, 8 + i * 12, 4);
    const std::uint64_t per_chunk = field(tables.stsc, 12 + i * 12, 4);
    const std::uint64_t description = field(tables.stsc, 16 + i * 12, 4);
    const std::uint64_t previous = i == 0 ? 0 : field(tables.stsc, 8 + (i - 1) * 12, 4);
    if ((i == 0 ? first != 1 : first <= previous) || first > *chunks || per_chunk == 0 || description == 0 ||
        description > descriptions) {
      return std::nullopt;
    }
  }

  // Walks the chunks: each holds its run's number of samples, stored one
  // after the other from the chunk's offset.
  std::uint64_t sample = 0;
  std::uint64_t run = 0;
  for (std::uint64_t chunk = 1; chunk <= *chunks; ++chunk) {
    if (run + 1 < *runs && field(tables.stsc, 8 + (run + 1) * 12, 4) == chunk) ++run;
    const std::uint64_t per_chunk = field(tables.stsc, 12 + run * 12, 4);
    if (per_chunk > samples - sample) return std::nullopt;
    std::uint64_t bytes = 0;
    if (sizes->uniform != 0) {
      if (__builtin_mul_overflow(per_chunk, sizes->uniform, &bytes)) return std::nullopt;
    } else {
      for (std::uint64_t i = sample; i < sample + per_chunk; ++i) {
        if (!add(bytes, sizes->at(i), bytes)) return std::nullopt;
      }
    }
    const std::uint64_t start = field(tables.offsets, 8 + (chunk - 1) * offset_width, offset_width);
    std::uint64_t end = 0;
    if (!add(start, bytes, end) || !inside_mdat(top, start, end)) return std::nullopt;
    sample += per_chunk;
  }
  if (sample != samples) return std::nullopt;
  return samples;
}

// The sample tables of one stbl, each present once.
std::optional<SampleTables> sample_tables(Bytes stbl, const std::vector<Box>& boxes) {
  SampleTables tables;
  const auto table = [&](std::string_view type, Bytes& into) {
    const auto box = only(boxes, type);
    if (box) into = contents(stbl, *box);
    return box.has_value();
  };
  const bool stsz = table("stsz", tables.sizes);
  tables.compact_sizes = table("stz2", tables.sizes);
  const bool stco = table("stco", tables.offsets);
  tables.wide_offsets = table("co64", tables.offsets);
  const bool required = table("stsd", tables.stsd) && table("stts", tables.stts) && table("stsc", tables.stsc);
  if (!required || stsz == tables.compact_sizes || stco == tables.wide_offsets) return std::nullopt;
  return tables;
}

// The children of the only `type` box among `boxes` of `parent`, which
// must fill it exactly.
std::optional<std::pair<Bytes, std::vector<Box>>> container(Bytes parent, const std::vector<Box>& boxes,
                                                            std::string_view type) {
  const auto box = only(boxes, type);
  if (!box) return std::nullopt;
  const Bytes bytes = contents(parent, *box);
  auto inner = children(bytes);
  if (!inner) return std::nullopt;
  return std::pair{bytes, std::move(*inner)};
}

// An MP4 whose box tree is whole: the frames of its first video track, or
// 0 when it has no video track. Nothing when it is not whole.
std::optional<std::uint64_t> mp4_video_frames(int fd, std::uint64_t size) {
  const auto top = top_level(fd, size);
  if (!top || top->moov_size > kMaxMoovBytes) return std::nullopt;
  std::vector<std::uint8_t> moov(top->moov_size);
  if (!read_exactly(fd, top->moov_payload, moov)) return std::nullopt;
  const auto tracks = children(moov);
  if (!tracks) return std::nullopt;

  std::optional<std::uint64_t> frames;
  for (const auto& trak : *tracks) {
    if (trak.type != "trak") continue;
    const Bytes trak_bytes = contents(moov, trak);
    const auto trak_boxes = children(trak_bytes);
    if (!trak_boxes) return std::nullopt;
    const auto mdia = container(trak_bytes, *trak_boxes, "mdia");
    if (!mdia) return std::nullopt;
    const auto minf = container(mdia->first, mdia->second, "minf");
    if (!minf) return std::nullopt;
    const auto stbl = container(minf->first, minf->second, "stbl");
    if (!stbl) return std::nullopt;
    // hdlr: version and flags, pre_defined, then the handler type.
    const auto hdlr = only(mdia->second, "hdlr");
    if (!hdlr || hdlr->size < 12) return std::nullopt;
    const bool video = big_endian(contents(mdia->first, *hdlr).subspan(8, 4)) == 0x76696465;  // "vide"
    if (!video || frames) continue;
    const auto tables = sample_tables(stbl->first, stbl->second);
    if (!tables) return std::nullopt;
    frames = checked_samples(*tables, *top);
    if (!frames) return std::nullopt;
  }
  return frames.value_or(0);
}

// ---- JPEG ----------------------------------------------------------------

// Sequential reads of a file through a small window.
class FileBytes {
 public:
  FileBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  // The byte at `offset`, or nothing past the end or on a read failure.
  std::optional<std::uint8_t> at(std::uint64_t offset) {
    if (offset >= size_) return std::nullopt;
    if (offset < start_ || offset - start_ >= filled_) {
      auto read = platform::read_at(fd_, offset, window_);
      if (!read || *read == 0) return std::nullopt;
      start_ = offset;
      filled_ = *read;
    }
    return window_[offset - start_];
  }
 private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
  std::array<std::uint8_t, 16384> window_{};
};

struct JpegTables {
  struct Component {
    std::uint8_t id, quant;
  };
  std::vector<Component> components;  // of the frame header; empty before it
  std::bitset<4> quant, dc, ac;
};

// A frame header: precision, size, and the components with their sampling
// factors and quantisation tables.
bool read_frame_header(Bytes segment, JpegTables& tables) {
  if (!tables.components.empty() || segment.size() < 6) return false;
  const unsigned components = segment[5];
  if ((segment[0] != 8 && segment[0] != 12) || field(segment, 1, 2) == 0 || field(segment, 3, 2) == 0 ||
      components == 0 || components > 4 || segment.size() != 6 + 3 * components) {
    return false;
  }
  for (unsigned i = 0; i < components; ++i) {
    const std::uint8_t id = segment[6 + 3 * i], sampling = segment[7 + 3 * i], quant = segment[8 + 3 * i];
    const unsigned h = sampling >> 4, v = sampling & 0x0F;
    if (h < 1 || h > 4 || v < 1 || v > 4 || quant > 3) return false;
    for (const auto& seen : tables.components) {
      if (seen.id == id) return false;
    }
    tables.components.push_back({id, quant});
  }
  return true;
}

bool read_quant_tables(Bytes segment, JpegTables& tables) {
  std::size_t offset = 0;
  if (segment.empty()) return false;
  while (offset < segment.size()) {
    const unsigned precision = segment[offset] >> 4, id = segment[offset] & 0x0F;
    const std::size_t length = 1 + 64 * (precision + 1);
    if (precision > 1 || id > 3 || segment.size() - offset < length) return false;
    tables.quant.set(id);
    offset += length;
  }
  return true;
}

bool read_huffman_tables(Bytes segment, JpegTables& tables) {
  std::size_t offset = 0;
  if (segment.empty()) return false;
  while (offset < segment.size()) {
    if (segment.size() - offset < 17) return false;
    const unsigned kind = segment[offset] >> 4, id = segment[offset] & 0x0F;
    std::size_t values = 0;
    for (std::size_t i = 1; i <= 16; ++i) values += segment[offset + i];
    if (kind > 1 || id > 3 || values == 0 || values > 256 || segment.size() - offset - 17 < values) return false;
    (kind == 0 ? tables.dc : tables.ac).set(id);
    offset += 17 + values;
  }
  return true;
}

// A scan header whose components belong to the frame (none before the
// frame header) and whose tables are all defined.
bool read_scan_header(Bytes segment, const JpegTables& tables) {
  if (segment.empty()) return false;
  const unsigned count = segment[0];
  if (count == 0 || count > 4 || segment.size() != 4 + 2 * count) return false;
  const unsigned first = segment[1 + 2 * count], last = segment[2 + 2 * count];
  if (first > last || last > 63) return false;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t id = segment[1 + 2 * i];
    const unsigned dc = segment[2 + 2 * i] >> 4, ac = segment[2 + 2 * i] & 0x0F;
    const auto component = std::find_if(tables.components.begin(), tables.components.end(),
                                        [&](const auto& c) { return c.id == id; });
    if (component == tables.components.end() || !tables.quant.test(component->quant)) return false;
    if (first == 0 && (dc > 3 || !tables.dc.test(dc))) return false;
    if (last > 0 && (ac > 3 || !tables.ac.test(ac))) return false;
  }
  return true;
}

// Skips the entropy-coded data from `offset` (stuffed FF 00, restart
// markers and fill bytes included): the offset of the marker that ends it,
// or nothing when it is empty or runs to the end of the file.
std::optional<std::uint64_t> skip_entropy_data(FileBytes& bytes, std::uint64_t offset) {
  const std::uint64_t start = offset;
  for (;;) {
    const auto byte = bytes.at(offset);
    if (!byte) return std::nullopt;
    if (*byte != 0xFF) {
      ++offset;
      continue;
    }
    std::uint64_t next = offset + 1;
    std::optional<std::uint8_t> code;
    while ((code = bytes.at(next)) && *code == 0xFF) ++next;
    if (!code) return std::nullopt;
    if (*code != 0x00 && (*code < 0xD0 || *code > 0xD7)) return offset > start ? std::optional(offset) : std::nullopt;
    offset = next + 1;
  }
}

bool is_whole_jpeg(int fd, std::uint64_t size) {
  FileBytes bytes(fd, size);
  if (bytes.at(0) != 0xFF || bytes.at(1) != 0xD8) return false;
  JpegTables tables;
  bool scanned = false;
  std::uint64_t offset = 2;
  std::vector<std::uint8_t> segment;
  for (;;) {
    // A marker: FF, any fill bytes FF, then its code.
    if (bytes.at(offset) != 0xFF) return false;
    std::optional<std::uint8_t> code;
    while ((code = bytes.at(++offset)) && *code == 0xFF) {
    }
    if (!code) return false;
    ++offset;
    if (*code == 0xD9) return scanned && offset == size;
    // No other marker stands alone outside entropy-coded data.
    if (*code == 0x00 || *code == 0x01 || (*code >= 0xD0 && *code <= 0xD8)) return false;
    std::array<std::uint8_t, 2> length_bytes{};
    if (!read_exactly(fd, offset, length_bytes)) return false;
    const std::uint64_t length = big_endian(length_bytes);
    if (length < 2 || length > size - offset) return false;
    segment.resize(length - 2);
    if (!read_exactly(fd, offset + 2, segment)) return false;
    offset += length;
    bool valid = true;
    switch (*code) {
      case 0xC0:  // baseline
      case 0xC1:  // extended sequential
      case 0xC2:  // progressive
        valid = read_frame_header(segment, tables);
        break;
      case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        valid = false;  // lossless, hierarchical or arithmetic-coded: never what ffmpeg writes here
        break;
      case 0xDB:
        valid = read_quant_tables(segment, tables);
        break;
      case 0xC4:
        valid = read_huffman_tables(segment, tables);
        break;
      case 0xDA: {
        if (!read_scan_header(segment, tables)) return false;
        const auto end = skip_entropy_data(bytes, offset);
        if (!end) return false;
        offset = *end;
        scanned = true;
        break;
      }
      default:  // application data, comments, restart interval, ...
        break;
    }
    if (!valid) return false;
  }
}

}  // namespace

OutputExpectation mp4_with_frames(double low, double high, double tolerance) {
  // Past 2^53 a double no longer counts frames exactly; no render comes near.
  constexpr double kLargest = 9007199254740992.0;
  OutputExpectation expected{OutputFormat::kMp4, 1, 0};
  const double least = std::floor(low - tolerance) + 1, most = std::ceil(high + tolerance) - 1;
  if (!(least <= kLargest) || !(most >= 1)) return expected;  // NaN, or nothing can match
  expected.min_frames = least > 1 ? static_cast<std::uint64_t>(least) : 1;
  expected.max_frames = static_cast<std::uint64_t>(std::min(most, kLargest));
  return expected;
}

std::optional<std::uint64_t> whole_mp4_video_frames(int fd) {
  auto status = platform::descriptor_status(fd);
  if (!status || status->type != platform::FileType::kRegular) return std::nullopt;
  return mp4_video_frames(fd, status->size);
}

std::optional<std::uint64_t> playable_video_frames(int fd) {
  const auto frames = whole_mp4_video_frames(fd);
  if (!frames || *frames == 0) return std::nullopt;
  return frames;
}

std::optional<std::uint64_t> whole_output_frames(int fd, const OutputExpectation& expected) {
  if (expected.format == OutputFormat::kJpeg) {
    auto status = platform::descriptor_status(fd);
    const bool whole = status && status->type == platform::FileType::kRegular && is_whole_jpeg(fd, status->size);
    return whole ? std::optional<std::uint64_t>(1) : std::nullopt;
  }
  const auto frames = playable_video_frames(fd);
  if (!frames || *frames < expected.min_frames || *frames > expected.max_frames) return std::nullopt;
  return frames;
}

bool is_whole_output(int fd, const OutputExpectation& expected) {
  return whole_output_frames(fd, expected).has_value();
}

bool is_whole_output(const std::filesystem::path& path, const OutputExpectation& expected) {
  auto file = platform::open_regular_file(path, O_RDONLY);
  return file && is_whole_output(file->get(), expected);
}

}  // namespace media
