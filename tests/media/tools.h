// Test clips made by the real ffmpeg, and control over which tools PATH
// offers, for the tests of the media tools.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <optional>
#include <string>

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
