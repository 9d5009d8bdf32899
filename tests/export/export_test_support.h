// Helpers shared by the export tests: real folders and chunk payloads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"
#include "base/sha256.h"
#include "export/export_session.h"

namespace exports {

// Failure messages show the code, not the enum's bytes.
inline void PrintTo(ExportError error, std::ostream* out) { *out << export_error_code(error); }

}  // namespace exports

namespace exports::testing {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir : public platform::testing::TempDir {
 public:
  // The names in the folder, sorted.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path())) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// `size` bytes of a pattern that differs from chunk to chunk.
inline std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return out;
}

inline std::string digest_of(const std::vector<std::uint8_t>& bytes) { return base::sha256_hex(bytes); }

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// While alive, no file of this process may grow past `limit` bytes: writes
// beyond it fail with EFBIG, as on a full disk. Works for root too, unlike a
// read-only folder.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

}  // namespace exports::testing
