// A media command test with granted test clips.
#pragma once

#include "media/media_harness.h"
#include "media/tools.h"

namespace media::testing {

class MediaToolsTest : public MediaCommandTest {
 protected:
  // Grants dir_/lib and answers (libraryId, assetId) of the named file.
  std::pair<std::string, std::string> asset(const std::string& name) {
    auto listing = grant(dir_ / "lib");
    for (const auto& entry : listing.at("assets").as_array()) {
      if (entry.at("name") == base::json::value(name)) {
        return {listing.at("id").as_string().c_str(), entry.at("id").as_string().c_str()};
      }
    }
    ADD_FAILURE() << "not listed: " << name;
    return {};
  }
  // PATH with the real ffprobe and a stand-in "ffmpeg" script (absolute
  // commands only: PATH holds nothing else).
  std::filesystem::path stand_in_ffmpeg(const std::string& script) {
    const auto tools = tool_folder(dir_ / "tools", {"ffprobe"});
    platform::testing::write_script(tools / "ffmpeg", script);
    return tools;
  }
  // Shell lines for a stand-in ffmpeg that leave its output file (the last
  // argument) whole: a copy of a real JPEG for a ".jpg" name, else of a real
  // one-second MP4, both made by the real ffmpeg; a preview's join (input
  // "parts.txt") is left to the real ffmpeg, so it holds the frames of the
  // parts. Call this before PATH changes.
  std::string write_whole_output() {
    const auto mp4 = dir_ / "whole.mp4";
    const auto jpg = dir_ / "whole.jpg";
    if (!std::filesystem::exists(mp4)) make_video(mp4, 1);
    if (!std::filesystem::exists(jpg)) make_clip(jpg, "-f lavfi -i color=c=red:s=32x18", "-frames:v 1");
    // Written through the shell, so the file is created as ffmpeg creates
    // it: 0666 less the umask.
    return "for last; do :; done\nfor arg; do [ \"$previous\" = -i ] && input=\"$arg\"; previous=\"$arg\"; done\n"
           "case \"$input\" in */parts.txt) " + shell_quoted(kRealFfmpeg) +
           " \"$@\" || exit 1;; *) case \"$last\" in *.jpg) /bin/cat '" + jpg.string() +
           "' > \"$last\";; *) /bin/cat '" + mp4.string() + "' > \"$last\";; esac;; esac\n";
  }
  // A stand-in ffmpeg that creates its output file, then the file "started"
  // in dir_, then sleeps until it is killed.
  std::filesystem::path blocking_ffmpeg() {
    return stand_in_ffmpeg("for last; do :; done\n: > \"$last\"\n: > '" + started().string() +
                           "'\nexec /bin/sleep 30");
  }
  [[nodiscard]] std::filesystem::path started() const { return dir_ / "started"; }
  // Puts a named pipe in place of the (empty) file `path`, with the file's
  // modification time: to the listing's checks of size and time it is
  // still the file that was listed.
  static void replace_with_pipe(const std::filesystem::path& path) {
    const auto listed_time = std::filesystem::last_write_time(path);
    std::filesystem::remove(path);
    platform::testing::make_fifo(path);
    std::filesystem::last_write_time(path, listed_time);
  }
};

}  // namespace media::testing
