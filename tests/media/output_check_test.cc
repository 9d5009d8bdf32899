// Whether a tool's output is whole: MP4 boxes that tile the file with the
// three that make it playable, a JPEG between its start and end markers.
#include "media/output_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "media/tools.h"
#include "platform/temp_dir.h"

namespace media {
namespace {

using namespace std::string_literals;

std::string big_endian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}
// A box with a 32-bit size.
std::string box(const std::string& type, const std::string& payload) {
  return big_endian(8 + payload.size(), 4) + type + payload;
}
// A box with size 1 and the 64-bit size after the type.
std::string large_box(const std::string& type, const std::string& payload) {
  return big_endian(1, 4) + type + big_endian(16 + payload.size(), 8) + payload;
}
// A box with size 0: it runs to the end of the file.
std::string to_end_box(const std::string& type, const std::string& payload) {
  return big_endian(0, 4) + type + payload;
}

const std::string kFtyp = box("ftyp", "isom\0\0\2\0isomiso2"s);
const std::string kMoov = box("moov", box("mvhd", std::string(100, '\0')));
const std::string kMdat = box("mdat", std::string(300, '\x55'));

// MP4 boxes must tile the file and include the three that make it
// playable; a JPEG must run from its start marker to its end marker.
TEST(OutputCheck, WholeAndTornFiles) {
  using enum OutputFormat;
  struct Case {
    OutputFormat format;
    const char* what;
    std::string bytes;
    bool whole;
  } const cases[] = {
      {kMp4, "ftyp, moov, mdat", kFtyp + kMoov + kMdat, true},
      {kMp4, "mdat before moov, with free", kFtyp + box("free", "") + kMdat + kMoov, true},
      {kMp4, "64-bit mdat", kFtyp + kMoov + large_box("mdat", std::string(40, 'x')), true},
      {kMp4, "mdat to the end", kFtyp + kMoov + to_end_box("mdat", std::string(40, 'x')), true},
      {kMp4, "empty to-end mdat", kFtyp + kMoov + to_end_box("mdat", ""), true},
      {kMp4, "empty file", "", false},
      {kMp4, "truncated inside mdat", (kFtyp + kMoov + kMdat).substr(0, kFtyp.size() + kMoov.size() + 100), false},
      {kMp4, "truncated inside a header", (kFtyp + kMoov + kMdat).substr(0, kFtyp.size() + 5), false},
      {kMp4, "bytes after the last box", kFtyp + kMoov + kMdat + "xyz", false},
      {kMp4, "torn moov at the end", kFtyp + kMdat + kMoov.substr(0, 40), false},
      {kMp4, "no moov (trailer never written)", kFtyp + box("free", "") + to_end_box("mdat", std::string(500, 'x')),
       false},
      {kMp4, "no ftyp", kMoov + kMdat, false},
      {kMp4, "no mdat", kFtyp + kMoov, false},
      {kMp4, "box size below its header", kFtyp + big_endian(4, 4) + "moov" + kMdat, false},
      {kMp4, "64-bit size below its header", kFtyp + kMoov + big_endian(1, 4) + "mdat" + big_endian(15, 8), false},
      {kMp4, "64-bit size past the end", kFtyp + kMoov + big_endian(1, 4) + "mdat" + big_endian(1000, 8), false},
      {kMp4, "64-bit header cut short", kFtyp + kMoov + kMdat + big_endian(1, 4) + "free" + "\0\0\0"s, false},
      {kMp4, "huge 64-bit size", kFtyp + kMoov + big_endian(1, 4) + "mdat" + big_endian(~0ull, 8), false},
      {kJpeg, "SOI ... EOI", "\xFF\xD8\xFF\xE0" + std::string(50, 'j') + "\xFF\xD9", true},
      {kJpeg, "without EOI", "\xFF\xD8\xFF\xE0" + std::string(50, 'j'), false},
      {kJpeg, "without SOI", std::string(50, 'j') + "\xFF\xD9", false},
      {kJpeg, "only the markers overlapping", "\xFF\xD8\xD9", false},
      {kJpeg, "empty", "", false},
  };
  platform::testing::TempDir dir;
  for (const auto& c : cases) {
    const auto path = platform::testing::write_file(dir / "out", c.bytes);
    EXPECT_EQ(is_whole_output(path, c.format), c.whole) << c.what;
  }
}

// What the real ffmpeg writes passes; the same file cut short at any of a
// few points does not; a folder or a missing file is never whole.
TEST(OutputCheck, RealFfmpegOutputs) {
  platform::testing::TempDir dir;
  const auto mp4 = dir / "real.mp4";
  const auto jpg = dir / "real.jpg";
  testing::make_clip(mp4, "-f lavfi -i testsrc=size=160x90:rate=30:duration=1",
                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -movflags +faststart");
  testing::make_clip(jpg, "-f lavfi -i testsrc=size=160x90", "-frames:v 1");
  EXPECT_TRUE(is_whole_output(mp4, OutputFormat::kMp4));
  EXPECT_TRUE(is_whole_output(jpg, OutputFormat::kJpeg));
  EXPECT_FALSE(is_whole_output(jpg, OutputFormat::kMp4));
  EXPECT_FALSE(is_whole_output(mp4, OutputFormat::kJpeg));

  const std::string bytes = platform::testing::read_text(mp4);
  for (const std::size_t cut : {std::size_t{48}, bytes.size() / 2, bytes.size() - 1}) {
    const auto torn = platform::testing::write_file(dir / "torn.mp4", bytes.substr(0, cut));
    EXPECT_FALSE(is_whole_output(torn, OutputFormat::kMp4)) << cut;
  }
  EXPECT_FALSE(is_whole_output(dir.path(), OutputFormat::kMp4));
  EXPECT_FALSE(is_whole_output(dir / "missing.mp4", OutputFormat::kMp4));
}

}  // namespace
}  // namespace media
