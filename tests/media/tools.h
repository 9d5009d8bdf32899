// Test clips made by the real ffmpeg, and control over which tools PATH
// offers, for the tests of the media tools.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/path_search.h"
#include "platform/temp_dir.h"

namespace media::testing {

// Makes `path` with ffmpeg from lavfi `inputs` (e.g. "-f lavfi -i
// testsrc=size=160x90:rate=30:duration=2") and `codec` options.
inline void make_clip(const std::filesystem::path& path, const std::string& inputs,
                      const std::string& codec = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p") {
  std::filesystem::create_directories(path.parent_path());
  const std::string command =
      "ffmpeg -nostdin -v error -y " + inputs + " " + codec + " '" + path.string() + "' </dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A small test-pattern video of `seconds` at `rate` frames a second.
inline void make_video(const std::filesystem::path& path, double seconds, const std::string& rate = "30",
                       const std::string& size = "160x90") {
  make_clip(path, "-f lavfi -i testsrc=size=" + size + ":rate=" + rate + ":duration=" + std::to_string(seconds));
}

// The text of `arg` quoted for the shell.
inline std::string shell_quoted(const std::string& arg) {
  std::string quoted = "'";
  for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The real tools, found before any test changes PATH.
inline const std::string kRealFfmpeg = platform::find_program_on_path("ffmpeg").value_or("ffmpeg").string();
inline const std::string kRealFfprobe = platform::find_program_on_path("ffprobe").value_or("ffprobe").string();

// Runs the real ffmpeg with `args`; its exit code.
inline int run_ffmpeg(const std::vector<std::string>& args) {
  std::string command = shell_quoted(kRealFfmpeg);
  // Appended piece by piece: GCC 12 warns falsely about " " + std::string at -O3.
  for (const auto& arg : args) command.append(" ").append(shell_quoted(arg));
  return std::system((command + " </dev/null").c_str());
}

// The frames the real ffprobe decodes from the first video stream of
// `path`: 0 when it finds no stream or decodes nothing.
inline std::uint64_t decoded_frames(const std::filesystem::path& path) {
  const std::string command = shell_quoted(kRealFfprobe) + " -v quiet -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames -of csv=p=0 " + shell_quoted(path.string()) + " </dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  std::uint64_t frames = 0;
  for (const char c : out) {
    if (c < '0' || c > '9') break;
    frames = frames * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return frames;
}

// What a full disk during ffmpeg's +faststart rewrite leaves, though ffmpeg
// exits 0: a real one-second MP4 whose top-level boxes still fill the file
// but whose sample-size box claims 807 MB inside its 100-odd-byte parent.
// No frame of it decodes.
inline void make_unplayable_part(const std::filesystem::path& path) {
  make_clip(path, "-f lavfi -i testsrc=size=160x90:rate=30:duration=1",
            "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -movflags +faststart");
  std::string bytes = platform::testing::read_text(path);
  const auto at = bytes.find("stsz");
  ASSERT_NE(at, std::string::npos);
  const std::uint32_t claimed = 807'000'000;
  for (int i = 0; i < 4; ++i) bytes[at - 4 + i] = static_cast<char>((claimed >> (24 - 8 * i)) & 0xFF);
  platform::testing::write_file(path, bytes);
}

// The real ffmpeg's copying join of the single file `part` into `path`,
// as the preview export joins its parts; it must exit 0.
inline void join_with_ffmpeg(const std::filesystem::path& part, const std::filesystem::path& path) {
  const auto list = platform::testing::write_file(path.parent_path() / "join-list.txt",
                                                  "file " + shell_quoted(part.string()) + "\n");
  ASSERT_EQ(run_ffmpeg({"-nostdin", "-v", "quiet", "-y", "-f", "concat", "-safe", "0", "-i", list.string(), "-c",
                        "copy", "-movflags", "+faststart", path.string()}),
            0);
}

// Sets PATH for the test's life and puts it back afterwards.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

// A folder holding links to the real tools named in `tools`; PATH set to it
// alone gives the media code exactly those tools.
inline std::filesystem::path tool_folder(const std::filesystem::path& folder, std::initializer_list<const char*> tools) {
  std::filesystem::create_directories(folder);
  for (const char* tool : tools) {
    auto real = platform::find_program_on_path(tool);
    if (real) std::filesystem::create_symlink(*real, folder / tool);
  }
  return folder;
}

// Waits until `path` exists (a stand-in tool announcing its start); fails
// the test after 30 s rather than hanging.
inline bool wait_for_file(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "never appeared: " << path;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace media::testing
