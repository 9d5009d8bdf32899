// Answers of the custom URI schemes: a status with a short text body, or a
// file (whole or one byte range) streamed from its descriptor. Main thread
// (WebKit calls scheme handlers there); the body is read later on GIO's
// worker threads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "framework/gtk/byte_range.h"

namespace framework::gtk {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// An open regular file. Move-only; closes its descriptor.
class OpenFile {
 public:
  OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile();

  [[nodiscard]] std::uint64_t size() const { return size_; }
  // Gives the descriptor away.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  std::uint64_t size_;
};

// Opens `path` read-only without blocking; only a regular file qualifies (a
// folder, pipe, socket or device answers ENOENT). The error is the errno
// value.
[[nodiscard]] std::expected<OpenFile, int> open_regular_file(const std::filesystem::path& path);

// Answers `status` with `text` as a plain-text body.
void respond_text(WebKitURISchemeRequest* request, int status, std::string_view text, const HeaderList& headers);

// Answers with the bytes of `file` that `range` selects: 200 (whole), 206
// (partial, with Content-Range) or 416 (unsatisfiable).
void respond_file(WebKitURISchemeRequest* request, OpenFile file, const ByteRange& range,
                  std::string_view content_type, HeaderList headers);

}  // namespace framework::gtk
