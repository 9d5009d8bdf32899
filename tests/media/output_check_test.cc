// Whether a tool's output is whole: an MP4 whose index is whole and agrees
// with itself, with the frames the render was asked for, all inside the
// media data; a JPEG with the markers, tables and data a decoder needs.
// The real ffmpeg makes the files; its decoder is the independent judge.
#include "media/output_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "media/tool_runner.h"
#include "media/tools.h"
#include "platform/temp_dir.h"

namespace media {
namespace {

using namespace std::string_literals;
using platform::testing::read_text;
using platform::testing::write_file;

std::string big_endian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) { bytes.replace(at, 4, big_endian(value, 4)); }

// The offset of the box at `path` ("moov/trak/mdia") in an MP4 with 32-bit
// box sizes, as ffmpeg writes small files.
std::size_t box_offset(const std::string& bytes, std::string_view path) {
  std::size_t start = 0, end = bytes.size();
  std::size_t found = std::string::npos;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view type = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    found = std::string::npos;
    for (std::size_t at = start; at + 8 <= end; at += u32_at(bytes, at)) {
      if (u32_at(bytes, at) < 8) break;
      if (bytes.compare(at + 4, 4, type) == 0) {
        found = at;
        break;
      }
    }
    if (found == std::string::npos) {
      ADD_FAILURE() << "no box " << type;
      return 0;
    }
    start = found + 8;
    end = found + u32_at(bytes, found);
  }
  return found;
}
// Where the contents of a full box (after size, type, version and flags)
// at `path` begin.
std::size_t table_at(const std::string& bytes, std::string_view path) { return box_offset(bytes, path) + 12; }

constexpr std::string_view kStbl = "moov/trak/mdia/minf/stbl";
std::string stbl_child(std::string_view type) { return std::string(kStbl) + "/" + std::string(type); }

class OutputCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    good_ = dir_ / "good.mp4";
    // With sound, so the video track comes first and has a chunk per frame.
    testing::make_clip(good_, "-f lavfi -i testsrc=size=160x90:rate=30:duration=1 -f lavfi -i sine=duration=1",
                       "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -movflags +faststart");
    bytes_ = read_text(good_);
    ASSERT_EQ(testing::decoded_frames(good_), 30u);
  }
  // Whether `bytes` as a file is a whole MP4 of `expected`.
  bool whole(const std::string& bytes, const OutputExpectation& expected) {
    return is_whole_output(write_file(dir_ / "check.mp4", bytes), expected);
  }
  // The expectation of a render of one second at speed 1 from a 30 fps
  // source: 30 frames.
  static OutputExpectation one_second() { return clip_render_expectation(0, 1, 1, 30, 1.0); }

  platform::testing::TempDir dir_;
  std::filesystem::path good_;
  std::string bytes_;
};

// The top-level boxes must tile the file and hold ftyp, moov and mdat; a
// 64-bit size or a last mdat running to the end is as good as any.
TEST_F(OutputCheckTest, TopLevelBoxesTileTheFile) {
  const std::size_t moov = box_offset(bytes_, "moov"), free = box_offset(bytes_, "free");
  const std::size_t mdat = box_offset(bytes_, "mdat");
  ASSERT_EQ(free + 8, mdat);  // ffmpeg's faststart layout: ftyp, moov, free, mdat
  const std::string head = bytes_.substr(0, free), payload = bytes_.substr(mdat + 8);
  const auto renamed = [&](std::size_t at, const char* type) { return std::string(bytes_).replace(at + 4, 4, type); };
  struct Case {
    const char* what;
    std::string bytes;
    bool whole;
  } const cases[] = {
      {"as ffmpeg wrote it", bytes_, true},
      {"64-bit mdat in place of free", head + big_endian(1, 4) + "mdat" + big_endian(16 + payload.size(), 8) + payload,
       true},
      {"mdat running to the end", head + big_endian(8, 4) + "free" + big_endian(0, 4) + "mdat" + payload, true},
      {"empty file", "", false},
      {"cut inside mdat", bytes_.substr(0, bytes_.size() - 100), false},
      {"cut inside a header", bytes_.substr(0, moov + 5), false},
      {"bytes after the last box", bytes_ + "xyz", false},
      {"no moov", renamed(moov, "free"), false},
      {"no ftyp", renamed(0, "free"), false},
      {"no mdat", renamed(mdat, "free"), false},
      {"two moov", bytes_ + bytes_.substr(moov, u32_at(bytes_, moov)), false},
      {"box size below its header", std::string(bytes_).replace(free, 4, big_endian(4, 4)), false},
      {"64-bit size below its header", head + big_endian(1, 4) + "mdat" + big_endian(15, 8) + payload, false},
      {"64-bit size past the end", head + big_endian(1, 4) + "mdat" + big_endian(1ull << 40, 8) + payload, false},
      {"huge 64-bit size", head + big_endian(1, 4) + "mdat" + big_endian(~0ull, 8) + payload, false},
      {"64-bit header cut short", bytes_ + big_endian(1, 4) + "free" + "\0\0\0"s, false},
      {"size 0 below the top level", std::string(bytes_).replace(box_offset(bytes_, "moov/udta"), 4, big_endian(0, 4)),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(whole(c.bytes, one_second()), c.whole) << c.what;
}

// One fault at a time in the index of a good file: each is refused, while
// the file itself passes.
TEST_F(OutputCheckTest, IndexThatDisagreesWithItselfIsRefused) {
  const auto edited = [&](std::string_view path, std::size_t field, std::function<std::uint32_t(std::uint32_t)> edit) {
    std::string bytes = bytes_;
    const std::size_t at = table_at(bytes, path) + field;
    put_u32(bytes, at, edit(u32_at(bytes, at)));
    return bytes;
  };
  const auto renamed = [&](std::string_view path, const char* type) {
    return std::string(bytes_).replace(box_offset(bytes_, path) + 4, 4, type);
  };
  const auto resized = [&](std::string_view path, int by) {
    std::string bytes = bytes_;
    const std::size_t at = box_offset(bytes, path);
    put_u32(bytes, at, u32_at(bytes, at) + by);
    return bytes;
  };
  // stco without its last two chunks, and a free box where they were: the
  // chunk map holds two samples fewer than stsz.
  const auto fewer_chunks = [&] {
    std::string bytes = bytes_;
    const std::size_t at = box_offset(bytes, stbl_child("stco"));
    const std::uint32_t size = u32_at(bytes, at);
    put_u32(bytes, at, size - 8);
    put_u32(bytes, at + 12, u32_at(bytes, at + 12) - 2);
    return bytes.replace(at + size - 8, 8, big_endian(8, 4) + "free");
  };
  const std::uint32_t mdat_end = box_offset(bytes_, "mdat") + u32_at(bytes_, box_offset(bytes_, "mdat"));
  const std::uint32_t samples = u32_at(bytes_, table_at(bytes_, stbl_child("stsz")) + 4);
  const std::uint32_t chunks = u32_at(bytes_, table_at(bytes_, stbl_child("stco")));
  ASSERT_EQ(samples, 30u);
  ASSERT_GE(chunks, 2u);
  // stts: entry count, then (sample count, delta); stsz: uniform size,
  // count, sizes; stco: count, offsets; stsc: count, then (first chunk,
  // samples per chunk, description); stsd: count, entries.
  const std::size_t last_size = 8 + 4 * (samples - 1), last_offset = 4 * chunks;
  struct Case {
    const char* what;
    std::string bytes;
  } const cases[] = {
      {"stts counts one sample less than stsz", edited(stbl_child("stts"), 4, [](auto n) { return n - 1; })},
      {"stsz counts one sample more", edited(stbl_child("stsz"), 4, [](auto n) { return n + 1; })},
      {"last sample runs past mdat", edited(stbl_child("stsz"), last_size, [&](auto n) { return n + mdat_end; })},
      {"last chunk starts past mdat", edited(stbl_child("stco"), last_offset, [&](auto) { return mdat_end; })},
      {"first chunk inside moov", edited(stbl_child("stco"), 4, [](auto) { return 40; })},
      {"chunk map two samples short of stsz", fewer_chunks()},
      {"stco count above its table", edited(stbl_child("stco"), 0, [](auto n) { return n + 1; })},
      {"stsc starting at chunk 2", edited(stbl_child("stsc"), 4, [](auto) { return 2; })},
      {"stsc with a chunk past the table", edited(stbl_child("stsc"), 4, [&](auto) { return chunks + 1; })},
      {"stsc with one sample too many per chunk", edited(stbl_child("stsc"), 8, [](auto n) { return n + 1; })},
      {"stsc with no samples per chunk", edited(stbl_child("stsc"), 8, [](auto) { return 0; })},
      {"stsc naming description 0", edited(stbl_child("stsc"), 12, [](auto) { return 0; })},
      {"stsc naming description 2", edited(stbl_child("stsc"), 12, [](auto) { return 2; })},
      {"stsd counting two descriptions", edited(stbl_child("stsd"), 0, [](auto) { return 2; })},
      {"no stco", renamed(stbl_child("stco"), "free")},
      {"no stsz", renamed(stbl_child("stsz"), "free")},
      {"no stts", renamed(stbl_child("stts"), "free")},
      {"no stsc", renamed(stbl_child("stsc"), "free")},
      {"no stsd", renamed(stbl_child("stsd"), "free")},
      {"trak without stbl", renamed(kStbl, "free")},
      {"trak without mdia", renamed("moov/trak/mdia", "free")},
      {"no video track", std::string(bytes_).replace(box_offset(bytes_, "moov/trak/mdia/hdlr") + 16, 4, "soun")},
      {"stsz overrunning stbl", resized(stbl_child("stsz"), 4)},
      {"stsz short of its table", resized(stbl_child("stsz"), -4)},
      {"stbl overrunning minf", resized(kStbl, 8)},
      {"trak overrunning moov", resized("moov/trak", 8)},
      {"stsz claiming 807 MB",
       std::string(bytes_).replace(box_offset(bytes_, stbl_child("stsz")), 4, big_endian(807'000'000, 4))},
  };
  EXPECT_TRUE(whole(bytes_, one_second()));
  for (const auto& c : cases) {
    EXPECT_NE(c.bytes, bytes_) << c.what;
    EXPECT_FALSE(whole(c.bytes, one_second())) << c.what;
  }
}

// A render never holds more frames than its ticks of 1/30 s, and, where
// the source's video is known to run on, not fewer than it covers (less a
// frame and a source frame). The file holds 30 frames.
TEST_F(OutputCheckTest, FrameCountMustMatchTheRequest) {
  struct Case {
    double seconds;
    std::optional<double> video_end;
    bool whole;
  } const cases[] = {
      {1, 1.0, true},           {31.0 / 30, 31.0 / 30, true}, {29.0 / 30, 29.0 / 30, false},
      {33.0 / 30, 33.0 / 30, false}, {2, 2.0, false},       {2, std::nullopt, true},
      {0.5, std::nullopt, false}, {3, 1.0, true},             {3, 1.5, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whole(bytes_, clip_render_expectation(0, c.seconds, 1, 30, c.video_end)), c.whole)
        << c.seconds << " " << c.video_end.value_or(-1);
  }
  int fd = ::open(good_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(playable_video_frames(fd), std::optional<std::uint64_t>(30));
  ::close(fd);
}

// What a full disk during the +faststart rewrite left, and its copying join
// (both exit 0 from the real ffmpeg): the real decoder gets no frame from
// either, and neither is whole.
TEST_F(OutputCheckTest, RendersLeftByAFullDiskAreRefused) {
  const auto part = dir_ / "part.mp4";
  const auto joined = dir_ / "joined.mp4";
  testing::make_unplayable_part(part);
  testing::join_with_ffmpeg(part, joined);
  EXPECT_LT(std::filesystem::file_size(joined), 400u);
  for (const auto& file : {part, joined}) {
    EXPECT_EQ(testing::decoded_frames(file), 0u) << file;
    EXPECT_FALSE(is_whole_output(file, one_second())) << file;
    EXPECT_FALSE(is_whole_output(file, mp4_with_frames(0, 30, 30))) << file;
  }
}

// Real renders by the program's own arguments, of several stretches and
// speeds, from sources of several frame rates and one whose video ends
// before its sound: all pass, and the count of frames is the decoder's.
TEST_F(OutputCheckTest, RealRendersPassWithTheDecodersFrameCount) {
  struct Source {
    const char* name;
    std::string inputs, codec;
    double fps;
    std::optional<double> video_end;
  } const sources[] = {
      {"30.mp4", "-f lavfi -i testsrc=size=160x90:rate=30:duration=3", "", 30, 3.0},
      {"24.mp4", "-f lavfi -i testsrc=size=160x90:rate=24:duration=3", "", 24, 3.0},
      {"short-video.mp4", "-f lavfi -i testsrc=size=160x90:rate=30:duration=2 -f lavfi -i sine=duration=3",
       " -c:a aac", 30, 2.0},
  };
  struct Stretch {
    double in, out, speed;
  } const stretches[] = {{0.5, 2, 2}, {0, 0.5, 0.25}, {1.3, 3, 0.5}};
  for (const auto& source : sources) {
    const auto path = dir_ / source.name;
    testing::make_clip(path, source.inputs, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p" + source.codec);
    for (const auto& s : stretches) {
      if (s.in >= source.video_end) continue;
      const auto out = dir_ / "render.mp4";
      const std::string what = std::string(source.name) + " " + std::to_string(s.in) + "-" + std::to_string(s.out) +
                               " at " + std::to_string(s.speed);
      ASSERT_EQ(testing::run_ffmpeg(clip_render_args(path, out, s.in, s.out, s.speed, /*proxy=*/true)), 0) << what;
      const auto expected = clip_render_expectation(s.in, s.out, s.speed, source.fps, source.video_end);
      EXPECT_TRUE(is_whole_output(out, expected)) << what;
      const int fd = ::open(out.c_str(), O_RDONLY);
      EXPECT_EQ(playable_video_frames(fd), std::optional(testing::decoded_frames(out))) << what;
      ::close(fd);
    }
  }
}

// Any single byte of the video track's index set to 0x00 or 0xFF: the check
// answers (refusing or not) without reading outside its buffers or
// running on, as the sanitizers and the suite's time limit watch.
TEST_F(OutputCheckTest, DamagedIndexNeverCrashes) {
  const std::size_t trak = box_offset(bytes_, "moov/trak");  // the video track
  const std::size_t end = trak + u32_at(bytes_, trak);
  const auto path = dir_ / "damaged.mp4";
  for (std::size_t at = trak; at < end; ++at) {
    for (const char value : {'\x00', '\xFF'}) {
      std::string bytes = bytes_;
      bytes[at] = value;
      write_file(path, bytes);
      (void)is_whole_output(path, one_second());
    }
  }
  // Counts at their largest over tables that are not that long.
  for (const char* table : {"stts", "stsz", "stco", "stsc", "stsd"}) {
    std::string bytes = bytes_;
    const std::size_t at = table_at(bytes, stbl_child(table)) + (std::string_view(table) == "stsz" ? 4 : 0);
    put_u32(bytes, at, 0xFFFFFFFF);
    EXPECT_FALSE(whole(bytes, one_second())) << table;
  }
}

// What the real ffmpeg writes passes; cut short it does not; a folder or a
// missing file is never whole, nor a file of the other format.
TEST_F(OutputCheckTest, RealFfmpegOutputs) {
  const auto jpg = dir_ / "real.jpg";
  testing::make_clip(jpg, "-f lavfi -i testsrc=size=160x90", "-frames:v 1");
  EXPECT_TRUE(is_whole_output(good_, one_second()));
  EXPECT_TRUE(is_whole_output(jpg, kJpegOutput));
  EXPECT_FALSE(is_whole_output(jpg, one_second()));
  EXPECT_FALSE(is_whole_output(good_, kJpegOutput));
  for (const std::size_t cut : {std::size_t{48}, bytes_.size() / 2, bytes_.size() - 1}) {
    EXPECT_FALSE(whole(bytes_.substr(0, cut), one_second())) << cut;
  }
  EXPECT_FALSE(is_whole_output(dir_.path(), one_second()));
  EXPECT_FALSE(is_whole_output(dir_ / "missing.mp4", one_second()));
  EXPECT_FALSE(is_whole_output(dir_.path(), kJpegOutput));
}

// A JPEG, as the frame strip is made (three frames side by side, one
// image), passes; so does any real ffmpeg JPEG. Damage that leaves a
// decoder without what it needs is refused.
TEST(OutputCheck, JpegImages) {
  platform::testing::TempDir dir;
  const auto strip = dir / "strip.jpg";
  testing::make_clip(strip,
                     "-f lavfi -i testsrc=size=320x180 -f lavfi -i testsrc2=size=320x180 -f lavfi -i "
                     "color=c=blue:s=320x180 -filter_complex [0:v][1:v][2:v]hstack=inputs=3[out] -map [out]",
                     "-frames:v 1 -q:v 6");
  const std::string good = read_text(strip);
  const auto marker = [&](std::uint8_t code) {
    const auto at = good.find("\xFF"s + static_cast<char>(code));
    EXPECT_NE(at, std::string::npos) << std::hex << int(code);
    return at;
  };
  const std::size_t dqt = marker(0xDB), dht = marker(0xC4), sof = marker(0xC0), sos = marker(0xDA);
  const auto recoded = [&](std::size_t at, char code) { return std::string(good).replace(at + 1, 1, 1, code); };
  const std::size_t sos_end = sos + 2 + u32_at("\0\0"s + good.substr(sos + 2, 2), 0);
  struct Case {
    const char* what;
    std::string bytes;
    bool whole;
  } const cases[] = {
      {"the strip", good, true},
      {"with a comment before the frame", good.substr(0, 2) + "\xFF\xFE\x00\x05" "hey"s + good.substr(2), true},
      {"fill bytes before a marker", good.substr(0, sof) + "\xFF\xFF" + good.substr(sof), true},
      {"empty", "", false},
      {"SOI and EOI only", "\xFF\xD8\xFF\xD9", false},
      {"SOI, application data, EOI", "\xFF\xD8\xFF\xE0\x00\x04" "jj\xFF\xD9"s, false},
      {"cut inside a table", good.substr(0, dqt + 20), false},
      {"cut inside the frame header", good.substr(0, sof + 6), false},
      {"cut inside the data", good.substr(0, good.size() / 2), false},
      {"without EOI", good.substr(0, good.size() - 2), false},
      {"without SOI", good.substr(2), false},
      {"SOS without SOF", recoded(sof, '\xE1'), false},
      {"a scan of a component the frame lacks", std::string(good).replace(sos + 5, 1, 1, '\x09'), false},
      {"without quantisation tables", recoded(dqt, '\xE2'), false},
      {"without Huffman tables", recoded(dht, '\xE3'), false},
      {"lossless frame", recoded(sof, '\xC3'), false},
      {"SOS without data", good.substr(0, sos_end) + "\xFF\xD9", false},
      {"a segment running past the end", good.substr(0, 4) + "\xFF\xFF" + good.substr(6), false},
      {"a segment length below 2", good.substr(0, 2) + "\xFF\xE0\x00\x01"s + good.substr(2), false},
      {"two images", good + good, false},
      {"garbage between images", good + "junk" + good, false},
      {"garbage after EOI", good + "junk", false},
      {"a second frame header", good.substr(0, sos) + good.substr(sof, 2 + 17) + good.substr(sos), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_whole_output(write_file(dir / "check.jpg", c.bytes), kJpegOutput), c.whole) << c.what;
  }
}

}  // namespace
}  // namespace media
