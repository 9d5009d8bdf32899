// A media command test with granted test clips.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/sha256.h"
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

// A granted two-second clip made by the real ffmpeg, and the commands that
// run ffmpeg on it: a proxy, a frame strip and a preview export.
class OneClipTest : public MediaToolsTest {
 protected:
  void SetUp() override {
    make_video(dir_ / "lib" / "clip.mp4", 2);
    clip_ = asset("clip.mp4");
  }
  framework::Reply proxy(double start, double end) {
    return call("zor_media_proxy", {{"account", "acct"},
                                    {"libraryId", clip_.first},
                                    {"assetId", clip_.second},
                                    {"start", start},
                                    {"end", end}});
  }
  framework::Reply strip() {
    return call("zor_local_material",
                {{"account", "acct"}, {"libraryId", clip_.first}, {"assetId", clip_.second}, {"visual", true}});
  }
  // A preview of the first second twice: two parts and a join.
  framework::Reply export_to(const std::filesystem::path& destination) {
    dialogs().push_paths({destination.string()});
    base::json::object one{{"libraryId", clip_.first}, {"assetId", clip_.second}, {"in", 0}, {"out", 1}, {"speed", 1}};
    return call("zor_media_export", {{"account", "acct"}, {"clips", base::json::array{one, one}}});
  }
  std::filesystem::path cache() { return media_dir() / "cache"; }
  // The names of the strip's files in the cache: key + ".jpg", key +
  // ".partial.jpg".
  std::string strip_key() { return base::sha256_hex("frames-v1:" + clip_.first + ":" + clip_.second); }
  // The names in `folder` (recursively; none when it is missing) that hold
  // `part` ("partial", ".zor-").
  static std::vector<std::string> names_with(const std::filesystem::path& folder, const std::string& part) {
    std::vector<std::string> found;
    if (!std::filesystem::exists(folder)) return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.path().filename().string().find(part) != std::string::npos) found.push_back(entry.path());
    }
    return found;
  }

  std::pair<std::string, std::string> clip_;
};

}  // namespace media::testing
