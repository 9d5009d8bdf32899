/*
 * Tests the attachment material command: how three video frame times are picked and turned into
 * ffmpeg filter texts, and how `zor_local_material` answers inline images and PDFs, UTF-8 text,
 * video probe data and a three-frame JPEG strip. Most tests grant `dir_/lib` through `asset()`,
 * then call the command with account "acct". One test fills the account index by hand, because
 * listings never hold the file types it checks. Size limits, cancellation, reuse of the cached
 * strip and a named pipe in place of a listed file are covered as failure or reuse cases.
 */
#include "media/material.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/sha256.h"
#include "media/media_tools_fixture.h"
#include "media/paths.h"
#include "media/tool_runner.h"

namespace media {
namespace {

using platform::testing::write_file;
using testing::failure_of;
using testing::make_video;

// Formats the three times with `six_decimals` and joins them with single spaces, so they can be
// compared as one string.
std::string six_decimals_of(const std::array<double, 3>& times) {
  return six_decimals(times[0]) + " " + six_decimals(times[1]) + " " + six_decimals(times[2]);
}

TEST(FrameSampling, TimesAndFilter) {
  // The picture's span: from 0 to the end, or later where the file's
  // timestamps start late or sound runs on past the picture.
  const struct {
    double start, end;
    std::array<double, 3> times;
  } cases[] = {{0, 10, {2, 5, 8}},          {0, 0.1, {0.02, 0.05, 0.05}}, {0, 0.04, {0, 0, 0}},
               {10, 15, {11, 12.5, 14}},    {0.5, 3.5, {1.1, 2, 2.9}},    {2, 2.03, {2, 2, 2}},
               {3, 3, {3, 3, 3}}};
  for (const auto& c : cases) {
    const auto times = frame_sample_times(c.start, c.end);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(times[i], c.times[i], 1e-12) << c.start << "-" << c.end;
  }
  // Shows the six-decimal text of the short-span case, with the held last time as 0.050000.
  EXPECT_EQ(six_decimals_of(frame_sample_times(0, 0.1)), "0.020000 0.050000 0.050000");
  // No times give no filter texts.
  EXPECT_TRUE(build_frame_filter_texts({}).empty());
  const double times[] = {0.2, 0.5, 8};
  auto texts = build_frame_filter_texts(times);
  ASSERT_EQ(texts.size(), 3u);
  // Each text ends with the fit to 320x180, joined by a comma.
  const std::string fit = "," + fit_filter(320, 180);
  EXPECT_EQ(texts[0], "[0:v]setpts=(PTS-0.200000/TB),fps=30:start_time=0:round=up,trim=end_frame=1" + fit + "[v0]");
  EXPECT_EQ(texts[1], "[1:v]setpts=PTS,fps=30:start_time=0:round=up,trim=end_frame=1" + fit + "[v1]");
  // The semicolon joins the given text to an `hstack` of the labels v0, v1 and v2, which writes
  // the strip to `[out]`.
  EXPECT_EQ(append_hstack_filter("x"), "x;[v0][v1][v2]hstack=inputs=3[out]");
}

class MaterialTest : public testing::MediaToolsTest {
 protected:
  // Every call uses account "acct". `visual` asks for a frame strip instead of probe data when the
  // asset is a video.
  framework::Reply material(const std::pair<std::string, std::string>& ids, bool visual = false) {
    return call("zor_local_material",
                {{"account", "acct"}, {"libraryId", ids.first}, {"assetId", ids.second}, {"visual", visual}});
  }
};

TEST_F(MaterialTest, InlineFilesUpToTheirLimit) {
  // Exactly at `kInlineReadLimit` is accepted; the next file, one byte over, is refused.
  write_file(dir_ / "lib" / "exact.png", std::string(kInlineReadLimit, 'p'));
  write_file(dir_ / "lib" / "over.png", std::string(kInlineReadLimit + 1, 'p'));
  write_file(dir_ / "lib" / "Photo.JPG", "jpeg bytes");
  write_file(dir_ / "lib" / "doc.pdf", "%PDF");

  auto exact = material(asset("exact.png"), /*visual=*/true);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->at("inlineData").at("mimeType"), base::json::value("image/png"));
  // Base64 of n bytes has 4*ceil(n/3) characters, which equals n/3*4+4 when n is not a multiple of
  // 3; for example, 10 bytes give 16.
  EXPECT_EQ(exact->at("inlineData").at("data").as_string().size(), kInlineReadLimit / 3 * 4 + 4);
  EXPECT_EQ(failure_of(material(asset("over.png"))), "附件超過單次 AI 讀取上限，請縮小檔案或拆分內容");

  const auto photo_ids = asset("Photo.JPG");
  auto photo = material(photo_ids);
  ASSERT_TRUE(photo);
  EXPECT_EQ(base::json::write_compact(photo->at("inlineData")),
            R"({"mimeType":"image/jpeg","data":")" + base::base64_encode(std::string_view("jpeg bytes")) + "\"}");
  const auto& info = photo->at("info").as_object();
  EXPECT_EQ(info.at("name"), base::json::value("Photo.JPG"));
  // `sourceId` is the last key of `info` and holds the library id and asset id joined by a colon.
  EXPECT_EQ((info.end() - 1)->key(), "sourceId");
  EXPECT_EQ(info.at("sourceId"), base::json::value(photo_ids.first + ":" + photo_ids.second));
  EXPECT_EQ(material(asset("doc.pdf"))->at("inlineData").at("mimeType"), base::json::value("application/pdf"));
}

TEST_F(MaterialTest, TextMustBeUtf8) {
  write_file(dir_ / "lib" / "notes.MD", "\xef\xbb\xbf# Notes \xe2\x9c\x93");
  write_file(dir_ / "lib" / "empty.txt", "");
  // Six bytes with embedded NULs, given an explicit length so the string is not cut at the first
  // NUL.
  write_file(dir_ / "lib" / "wide.txt", std::string("\xff\xfeh\0i\0", 6));
  // One byte over `kTextReadLimit` gets the same oversize text as an inline file.
  write_file(dir_ / "lib" / "big.csv", std::string(kTextReadLimit + 1, 'c'));

  auto notes = material(asset("notes.MD"));
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->at("text"), base::json::value("\xef\xbb\xbf# Notes \xe2\x9c\x93"));
  EXPECT_EQ(material(asset("empty.txt"))->at("text"), base::json::value(""));
  EXPECT_EQ(failure_of(material(asset("wide.txt"))), "文件需使用 UTF-8 編碼");
  EXPECT_EQ(failure_of(material(asset("big.csv"))), "附件超過單次 AI 讀取上限，請縮小檔案或拆分內容");
}

// A listed file of a type that is only referenced is refused, also with
// `visual`. Listings never hold such files, so the index is filled here.
TEST_F(MaterialTest, ReferenceOnlyTypesAreRefused) {
  auto loaded = load_account_media(dir_ / "account");
  ASSERT_TRUE(loaded);
  write_file(dir_ / "lib" / "a.mp4");
  const auto listing = register_grant(*loaded, dir_ / "lib", /*file=*/false, std::nullopt);
  ASSERT_TRUE(listing);
  const std::string library(listing->at("id").as_string());
  for (const char* name : {"anim.gif", "song.mp3", "letter.docx", "noext", "x.m\xff"}) {
    const auto file = write_file(dir_ / "lib" / name);
    const auto status = platform::file_status(file).value();
    // The entry records the file's current size and modification time.
    base::json::object entry{{"bytes", status.size}, {"modified", modified_millis(status)}};
    loaded->index[library + ":" + name] = IndexedAsset{file, entry};
    // The flag is never set, so the refusal comes from the file type alone.
    const std::atomic<bool> cancel{false};
    EXPECT_EQ(failure_of(read_material(*loaded, library, name, /*visual=*/true, cancel)),
              "這個檔案類型目前只提供引用，不能交給 AI 讀取")
        << name;
  }
}

// A video answers its probe data; with `visual` a strip of three frames,
// made once and then reused without ffmpeg.
TEST_F(MaterialTest, VideoWithAndWithoutFrames) {
  // A two-second clip; its probe data is expected to report a duration of 2.0 and a width of 160.
  make_video(dir_ / "lib" / "clip.mp4", 2);
  const auto clip = asset("clip.mp4");
  {
    // With only ffprobe on PATH, the plain answer must come without ffmpeg.
    const testing::ScopedPath only_probe(testing::tool_folder(dir_ / "probe-only", {"ffprobe"}).string());
    auto plain = material(clip);
    ASSERT_TRUE(plain) << plain.error();
    // Without `visual` the reply holds only `info`, with no `inlineData`.
    EXPECT_EQ(plain->as_object().size(), 1u);
    const auto& info = plain->at("info").as_object();
    EXPECT_EQ(info.at("duration"), base::json::value(2.0));
    EXPECT_EQ(info.at("width"), base::json::value(160));
    EXPECT_EQ((info.end() - 1)->key(), "height");
  }

  auto visual = material(clip, /*visual=*/true);
  ASSERT_TRUE(visual) << visual.error();
  // The strip is cached under the SHA-256 hex of "frames-v1:", the library id, a colon and the
  // asset id, with a .jpg extension.
  const auto strip = media_dir() / "cache" / (base::sha256_hex("frames-v1:" + clip.first + ":" + clip.second) + ".jpg");
  ASSERT_TRUE(std::filesystem::exists(strip));
  EXPECT_EQ(visual->at("inlineData").at("mimeType"), base::json::value("image/jpeg"));
  // 0xFF is the first byte of every JPEG file.
  EXPECT_EQ(*base::base64_decode(visual->at("inlineData").at("data").as_string()).value().begin(), 0xFF);
  EXPECT_EQ(base::json::write_compact(visual->at("info").at("sampling")),
            R"({"kind":"three_frames","fractions":[0.2,0.5,0.8],"limitation":"抽樣影格只能提供初步內容線索；不可確認連續動作、發力、流派或技術正確性。"})");

  // ffmpeg is gone again, so this answer can only come from the cached strip, and it must equal
  // the first answer.
  const testing::ScopedPath only_probe(testing::tool_folder(dir_ / "probe-only-2", {"ffprobe"}).string());
  auto reused = material(clip, /*visual=*/true);
  ASSERT_TRUE(reused) << reused.error();
  EXPECT_EQ(*reused, *visual);
}

// A cancel during sampling leaves neither the partial nor a finished strip.
TEST_F(MaterialTest, CancelledSampling) {
  make_video(dir_ / "lib" / "clip.mp4", 1);
  const auto clip = asset("clip.mp4");
  // The ffmpeg on this PATH creates its output file, writes `started()`, then sleeps until it is
  // killed.
  const testing::ScopedPath path(blocking_ffmpeg().string());
  auto pending = harness_.start("zor_local_material",
                                base::json::value(base::json::object{{"account", "acct"},
                                                                     {"libraryId", clip.first},
                                                                     {"assetId", clip.second},
                                                                     {"visual", true}}));
  // Waiting for the `started()` file makes the cancel arrive while sampling is in progress.
  ASSERT_TRUE(testing::wait_for_file(started()));
  EXPECT_TRUE(call("zor_media_cancel", {}));
  EXPECT_EQ(failure_of(harness_.wait(pending)), "工作已取消");
  // Neither the partial output nor a finished strip may remain as a .jpg file.
  for (const auto& entry : std::filesystem::directory_iterator(media_dir() / "cache")) {
    EXPECT_FALSE(entry.path().extension() == ".jpg") << entry.path();
  }
}

// A listed text file replaced by a named pipe of the same size and time is
// refused at once; the job slot and the partitions lock are free again.
TEST_F(MaterialTest, NamedPipeInPlaceOfAListedFile) {
  write_file(dir_ / "lib" / "notes.txt", "");
  const auto notes = asset("notes.txt");
  // The pipe keeps the listed time, so size and time still match the listing.
  replace_with_pipe(dir_ / "lib" / "notes.txt");

  auto answer = call_promptly("zor_local_material", {{"account", "acct"},
                                                     {"libraryId", notes.first},
                                                     {"assetId", notes.second},
                                                     {"visual", false}});
  // The OS error text is answered as it is.
  EXPECT_EQ(failure_of(answer), "No such device or address (os error 6)");
  // A following list succeeds, which shows the job slot and the lock were released.
  EXPECT_TRUE(call("zor_media_list", {{"account", "acct"}, {"libraryId", notes.first}}));
}

}  // namespace
}  // namespace media
