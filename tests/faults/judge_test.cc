// The walk's judge of a delivered video, on files real ffmpeg made and then
// broken the ways a faulted render leaves them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

extern "C" {
#include "faults/fault_board.h"
}
#include "faults/state_readers.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

class JudgeTest : public ::testing::Test {
 public:
  // mkdtemp replaces the trailing XXXXXX in place, so once it succeeds the string names a folder
  // created for this test alone.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zor-judge-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // Errors are dropped, so a failed cleanup cannot fail a test that has already passed.
    fs::remove_all(folder_, ec);
  }

  // Runs ffmpeg to make `name` in the folder from the lavfi test source.
  fs::path made(const std::string& name, const std::string& options) {
    const fs::path out = folder_ / name;
    // -nostdin and the /dev/null redirect keep ffmpeg off the test's input. The output path is
    // single-quoted for the shell, and -y lets a rerun overwrite it.
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x180:rate=30 " + options +
                                " '" + out.string() + "' </dev/null";
    // EXPECT rather than ASSERT, because an ASSERT can only be used in a function returning void;
    // the failing command is printed with it.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }
  fs::path video(const std::string& name, int frames) {
    // +faststart puts the moov index before the frame data, which the damage cases rely on: the
    // first "moov" found is the index, and bytes cut off the end come from the frames.
    return made(name, "-frames:v " + std::to_string(frames) +
                          " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -movflags +faststart");
  }

  fs::path folder_;
};

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Applies `change` to the file's bytes in place.
void rewrite(const fs::path& path, const std::function<void(std::string&)>& change) {
  std::string bytes = bytes_of(path);
  change(bytes);
  write_bytes(path, bytes);
}

TEST_F(JudgeTest, DeliveredVideoPlaysOnlyWhenItDecodesIntoTheFramesAskedFor) {
  struct Case {
    const char* what;
    std::function<fs::path(JudgeTest&)> make;
    Expected expected;
    bool plays;
  };
  // Expected is {frames, slack}. "four" decodes into 4 frames, and |4 − 3| = 1 is within the
  // slack, so it plays. "short" decodes into 3 of 10, a gap of 7, so it does not.
  const Case cases[] = {
      {"whole", [](JudgeTest& t) { return t.video("whole.mp4", 3); }, {3, 1}, true},
      {"one frame off, within the slack", [](JudgeTest& t) { return t.video("four.mp4", 4); }, {3, 1}, true},
      {"fewer frames than asked", [](JudgeTest& t) { return t.video("short.mp4", 3); }, {10, 1}, false},
      // Boxes that still tile the file around an index of garbage.
      {"garbled index",
       [](JudgeTest& t) {
         const fs::path path = t.video("garbled.mp4", 3);
         rewrite(path, [](std::string& bytes) {
           const auto moov = bytes.find("moov");
           // Writing starts just past the four-byte type, so the size field before it stays
           // intact. It covers up to 400 bytes and stops at the file's end.
           for (std::size_t i = moov + 4; i < moov + 400 && i < bytes.size(); ++i) bytes[i] = '\xA5';
         });
         return path;
       },
       {3, 1},
       false},
      // What a join of a broken part makes: a whole-looking file of no frames.
      {"no frames", [](JudgeTest& t) { return t.video("empty.mp4", 0); }, {3, 1}, false},
      {"frames' data cut short",
       [](JudgeTest& t) {
         const fs::path path = t.video("cut.mp4", 3);
         // With the index at the front, the last 2000 bytes come out of the frames' data.
         fs::resize_file(path, fs::file_size(path) - 2000);
         return path;
       },
       {3, 1},
       false},
      {"a hole in the frames' data",
       [](JudgeTest& t) {
         const fs::path path = t.video("holed.mp4", 3);
         rewrite(path, [](std::string& bytes) {
           const auto mdat = bytes.find("mdat");
           // Zeroes 2000 bytes starting 200 bytes past the "mdat" type, inside the frames' data.
           // The file keeps its size.
           std::fill_n(bytes.begin() + static_cast<long>(mdat) + 200, 2000, '\0');
         });
         return path;
       },
       {3, 1},
       false},
      {"not a video", [](JudgeTest& t) {
         // Plain text that ffmpeg never made, so the decoder itself must fail on it.
         const fs::path path = t.folder_ / "text.mp4";
         write_bytes(path, "the preview as it was");
         return path;
       },
       {3, 1}, false},
  };
  for (const auto& c : cases) {
    const fs::path path = c.make(*this);
    const std::string verdict = video_file(path, c.expected);
    EXPECT_EQ(verdict == "plays", c.plays) << c.what << ": " << verdict;
    // A case that does not play must give its reason under kDamaged, not just any text other than
    // "plays".
    if (!c.plays) {
      EXPECT_TRUE(verdict.starts_with(kDamaged)) << c.what << ": " << verdict;
    }
  }
}

TEST_F(JudgeTest, VideoFileTellsAbsentAndUnchangedApart) {
  const fs::path original = folder_ / "original.mp4";
  write_bytes(original, "the preview as it was");
  const fs::path destination = folder_ / "preview.mp4";
  // The destination does not exist yet, and absence is checked before any comparison with the
  // original.
  EXPECT_EQ(video_file(destination, {3, 1}, original), "absent");
  fs::copy_file(original, destination);
  // Identical bytes are named after the original's file name and never decoded, even though this
  // text would not decode.
  EXPECT_EQ(video_file(destination, {3, 1}, original), "same as original.mp4");
}

TEST_F(JudgeTest, FrameStripIsOnePictureThatDecodes) {
  const fs::path cache = folder_ / "cache";
  fs::create_directories(cache);
  // made() places the name under the test folder, so "cache/strip.jpg" lands in the cache
  // subfolder: one frame at quality 6.
  const fs::path strip = made("cache/strip.jpg", "-frames:v 1 -q:v 6");
  const fs::path torn = cache / "torn.jpg";
  // Its start and its end marker are there, the middle is not.
  const std::string bytes = bytes_of(strip);
  write_bytes(torn, bytes.substr(0, bytes.size() / 2) + "\xFF\xD9");
  // The .partial.jpg name marks an output still being written, which finished_outputs must leave
  // out.
  write_bytes(cache / "render.partial.jpg", "still being written");
  const std::string outputs = finished_outputs(cache, {3, 1});
  // Lines come sorted by path, so strip.jpg comes before torn.jpg, and the torn one must be
  // reported under kDamaged.
  EXPECT_TRUE(outputs.starts_with("strip.jpg plays\ntorn.jpg " + std::string(kDamaged))) << outputs;
  EXPECT_EQ(outputs.find("partial"), std::string::npos) << outputs;
}

// The walk's own children carry the fault library; the decoder they start
// must not: with every write under the scratch folder failing, it still
// reports what it decoded.
TEST_F(JudgeTest, DecoderRunsWithoutTheFaultLibrary) {
  const fs::path whole = video("whole.mp4", 3);
  const fs::path verdicts = folder_ / "verdicts";
  // Keeping verdicts here also sends the decoder's scratch output and log into this folder, the
  // prefix whose writes are made to fail below.
  keep_verdicts_in(verdicts);
  const fs::path board = folder_ / "board";
  zor_fault_board armed{};
  armed.armed = 1;
  // The board file is the raw bytes of a zor_fault_board that is zero apart from armed.
  write_bytes(board, std::string(reinterpret_cast<const char*>(&armed), sizeof armed));
  ::setenv("LD_PRELOAD", ZOR_FAULT_SHIM, 1);
  ::setenv(ZOR_FAULT_BOARD, board.c_str(), 1);
  ::setenv(ZOR_FAULT_PREFIX, verdicts.c_str(), 1);
  ::setenv(ZOR_FAULT_AT, "1", 1);
  ::setenv(ZOR_FAULT_HOW, "EIO", 1);
  ::setenv(ZOR_FAULT_STAY, "1", 1);
  // Only a decoder started without the preloaded library can write its count here and get "plays".
  const std::string verdict = video_file(whole, {3, 1});
  // The variables are cleared so that later tests, and the children they start, do not inherit
  // them.
  for (const char* name : {"LD_PRELOAD", ZOR_FAULT_BOARD, ZOR_FAULT_PREFIX, ZOR_FAULT_AT, ZOR_FAULT_HOW, ZOR_FAULT_STAY}) {
    ::unsetenv(name);
  }
  // Resets the process-wide verdict folder, so other tests decode without a cache.
  keep_verdicts_in({});
  EXPECT_EQ(verdict, "plays");
}

// A verdict is kept by content: the same bytes are not decoded again, other
// bytes are.
TEST_F(JudgeTest, VerdictsAreKeptByContent) {
  const fs::path whole = video("whole.mp4", 3);
  const fs::path verdicts = folder_ / "verdicts";
  keep_verdicts_in(verdicts);
  EXPECT_EQ(video_file(whole, {3, 1}), "plays");
  // decode() removes its scratch files, so every entry counted here is a kept verdict.
  const auto kept = std::distance(fs::directory_iterator(verdicts), {});
  EXPECT_EQ(kept, 1);
  const fs::path copy = folder_ / "copy.mp4";
  fs::copy_file(whole, copy);
  EXPECT_EQ(video_file(copy, {3, 1}), "plays");
  // The copy has the same bytes and therefore the same digest, so its verdict is read back and no
  // entry is added.
  EXPECT_EQ(std::distance(fs::directory_iterator(verdicts), {}), kept);
  rewrite(copy, [](std::string& bytes) { bytes.resize(bytes.size() - 2000); });
  // Dropping 2000 bytes changes the digest, so the copy is decoded afresh and its verdict is kept
  // as a second entry.
  EXPECT_TRUE(video_file(copy, {3, 1}).starts_with(kDamaged));
  EXPECT_EQ(std::distance(fs::directory_iterator(verdicts), {}), kept + 1);
  keep_verdicts_in({});
}

}  // namespace
}  // namespace faults
