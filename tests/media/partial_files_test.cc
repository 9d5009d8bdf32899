// The files ffmpeg writes before they are moved into place: private before
// the tool writes a byte, never made through a link, and never left behind
// by a rename that failed.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sstream>

#include "base/os_error.h"
#include "base/uuid.h"
#include "media/job_folders.h"
#include "media/media_tools_fixture.h"
#include "media/proxy.h"
#include "platform/special_files.h"

namespace media {
namespace {

using platform::testing::read_text;
using testing::failure_of;

class PartialFilesTest : public testing::OneClipTest {
 protected:
  // The names of the proxy of the first second: key + ".mp4", key +
  // ".partial.mp4".
  std::string key() { return proxy_key(clip_.first, clip_.second, 0, 1); }
  // Shell lines that note "<output> <mode>" (or "<output> absent") in
  // dir_/start-modes, before anything is written.
  std::string note_output_mode() {
    const std::string log = (dir_ / "start-modes").string();
    return "for last; do :; done\n/usr/bin/stat -c '%n %a' \"$last\" >> '" + log + "' 2>/dev/null || echo \"$last absent\" >> '" +
           log + "'\n";
  }
};

// Under umask 000 ffmpeg would make its output 0666, readable and writable
// by everyone while it is written and for good when the program is killed:
// each output already exists, 0600, when the tool starts, and the tool's
// own open (shell redirection: O_CREAT|O_TRUNC, as ffmpeg's "-y") keeps it
// so.
TEST_F(PartialFilesTest, OutputsArePrivateBeforeTheToolWrites) {
  const std::string whole = write_whole_output();
  const testing::ScopedPath path(stand_in_ffmpeg(note_output_mode() + whole + "/usr/bin/stat -c '%n %a' \"$last\" >> '" +
                                                 (dir_ / "end-modes").string() + "'")
                                     .string());
  std::filesystem::create_directories(dir_ / "out");
  const mode_t old_mask = ::umask(0);
  auto proxied = proxy(0, 1);
  auto stripped = strip();
  auto exported = export_to(dir_ / "out" / "preview.mp4");
  ::umask(old_mask);
  ASSERT_TRUE(proxied) << proxied.error();
  ASSERT_TRUE(stripped) << stripped.error();
  ASSERT_TRUE(exported) << exported.error();

  const auto out = std::filesystem::canonical(dir_ / "out");
  for (const char* log : {"start-modes", "end-modes"}) {
    std::istringstream lines(read_text(dir_ / log));
    std::vector<std::string> outputs;
    for (std::string line; std::getline(lines, line);) {
      const auto space = line.rfind(' ');
      ASSERT_NE(space, std::string::npos) << line;
      EXPECT_EQ(line.substr(space + 1), "600") << log << ": " << line;
      const std::filesystem::path output(line.substr(0, space));
      // The preview's temporary result lies beside the destination.
      if (output.parent_path() == out || output.parent_path() == dir_ / "out") {
        outputs.push_back(output.filename().string().starts_with(".zor-") ? "temporary result" : output.string());
      } else {
        outputs.push_back(output.filename().string());
      }
    }
    EXPECT_EQ(outputs, (std::vector<std::string>{key() + ".partial.mp4", strip_key() + ".partial.jpg",
                                                 "part-0.mp4", "part-1.mp4", "temporary result"}))
        << log;
  }
}

// Something at the name of a proxy's or a strip's partial file other than a
// file (a link, a named pipe) is never written through: the command answers
// the system's text before ffmpeg runs, and what stood there stays as it was.
TEST_F(PartialFilesTest, OutputIsNeverMadeThroughALink) {
  const auto target = platform::testing::write_file(dir_ / "user" / "notes.txt", "the user's");
  std::filesystem::create_directories(cache());
  std::filesystem::create_symlink(target, cache() / (key() + ".partial.mp4"));
  std::filesystem::create_symlink(dir_ / "user" / "absent.txt", cache() / (strip_key() + ".partial.jpg"));
  const testing::ScopedPath path(blocking_ffmpeg().string());
  EXPECT_EQ(failure_of(proxy(0, 1)), base::os_error_text(ELOOP));
  EXPECT_EQ(failure_of(strip()), base::os_error_text(ELOOP));
  EXPECT_FALSE(std::filesystem::exists(started()));
  EXPECT_EQ(read_text(target), "the user's");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "user" / "absent.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(cache() / (key() + ".partial.mp4")));

  // A named pipe: refused at once, not waited on.
  std::filesystem::remove(cache() / (key() + ".partial.mp4"));
  platform::testing::make_fifo(cache() / (key() + ".partial.mp4"));
  EXPECT_EQ(failure_of(proxy(0, 1)), base::os_error_text(ENXIO));
  EXPECT_FALSE(std::filesystem::exists(started()));
}

// A partial file an earlier run left (of any mode) is emptied and made
// private, then written anew.
TEST_F(PartialFilesTest, LeftOverPartialIsTakenOver) {
  const auto partial = platform::testing::write_file(cache() / (key() + ".partial.mp4"), "left over");
  ASSERT_EQ(::chmod(partial.c_str(), 0666), 0);
  const testing::ScopedPath path(
      stand_in_ffmpeg(note_output_mode() + "/usr/bin/stat -c %s \"$last\" >> '" + (dir_ / "start-modes").string() +
                      "'\n" + write_whole_output())
          .string());
  ASSERT_TRUE(proxy(0, 1));
  EXPECT_EQ(read_text(dir_ / "start-modes"), partial.string() + " 600\n0\n");
  EXPECT_FALSE(std::filesystem::exists(partial));
}

// When the finished name cannot be replaced (a folder with content stands
// there), the rename's error is the answer and the partial file is gone:
// nothing else would ever remove it.
TEST_F(PartialFilesTest, FailedRenameRemovesThePartial) {
  const std::string whole = write_whole_output();
  const testing::ScopedPath path(stand_in_ffmpeg(whole).string());
  struct Case {
    const char* what;
    std::string key;
    const char* extension;
    std::function<framework::Reply()> run;
  } const cases[] = {
      {"proxy", key(), ".mp4", [&] { return proxy(0, 1); }},
      {"strip", strip_key(), ".jpg", [&] { return strip(); }},
  };
  for (const auto& c : cases) {
    platform::testing::write_file(cache() / (c.key + c.extension) / "kept");
    EXPECT_EQ(failure_of(c.run()), base::os_error_text(EISDIR)) << c.what;
    EXPECT_EQ(names_with(cache(), "partial"), std::vector<std::string>{}) << c.what;
    EXPECT_TRUE(std::filesystem::exists(cache() / (c.key + c.extension) / "kept")) << c.what;
  }
}

// A preview export notes its temporary result in the job folder before the
// first part renders, so that the start after a killed export removes it:
// the job folder as it stood then, put back with a half-written result at
// the noted place, is swept with that result.
TEST_F(PartialFilesTest, PreviewNotesItsTemporaryResultForTheNextStart) {
  const std::string whole = write_whole_output();
  const auto job_copy = dir_ / "job-copy";
  const auto joined_into = dir_ / "joined-into";
  const testing::ScopedPath path(
      stand_in_ffmpeg("for last; do :; done\nfor arg; do [ \"$previous\" = -i ] && input=\"$arg\"; previous=\"$arg\"; done\n"
                      "case \"$last\" in */part-0.mp4) /bin/cp -r \"${last%/*}\" '" + job_copy.string() + "';; esac\n"
                      "case \"$input\" in */parts.txt) printf %s \"$last\" > '" + joined_into.string() + "';; esac\n" +
                      whole)
          .string());
  std::filesystem::create_directories(dir_ / "out");
  ASSERT_TRUE(export_to(dir_ / "out" / "preview.mp4"));
  const std::filesystem::path temporary(read_text(joined_into));
  ASSERT_EQ(temporary.parent_path(), dir_ / "out");
  ASSERT_FALSE(std::filesystem::exists(temporary));

  const std::string saved = read_text(dir_ / "out" / "preview.mp4");
  const auto job = media_dir() / "jobs" / base::uuid_v4();
  std::filesystem::copy(job_copy, job, std::filesystem::copy_options::recursive);
  platform::testing::write_file(temporary, "half a preview");
  sweep_job_leftovers(root());
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_FALSE(std::filesystem::exists(job));
  // The saved preview beside it is not the sweep's.
  EXPECT_EQ(read_text(dir_ / "out" / "preview.mp4"), saved);
}

}  // namespace
}  // namespace media
