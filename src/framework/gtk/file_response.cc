/*
 * Builds WebKit URI-scheme responses: either a short plain-text body from memory, or a file
 * streamed through RangeStream, a GInputStream that reads a fixed window of a descriptor with
 * pread. open_regular_file yields an OpenFile holding the descriptor and the size seen at open
 * time. respond_file turns it and a parsed ByteRange into a 200, 206 or 416 answer and hands the
 * descriptor to the stream. finish attaches status, type and headers and completes the request.
 */
#include "framework/gtk/file_response.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"

namespace framework::gtk {
namespace {

// A GInputStream over [offset, offset + remaining) of a descriptor. GIO's
// own file streams cannot stop at a range end, and WebKit reads a body until
// end of stream.
struct RangeStream {
  GInputStream parent;
  // Owned by the stream; -1 once closed.
  int fd;
  // The next byte to read and the bytes still to deliver; every successful read moves both by the
  // same amount.
  goffset offset;
  goffset remaining;
};
struct RangeStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(RangeStream, range_stream, G_TYPE_INPUT_STREAM)

gssize range_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* /*cancellable*/,
                         GError** error) {
  auto* self = reinterpret_cast<RangeStream*>(stream);
  // At the range end the stream reports end of stream, which is where WebKit stops reading the
  // body.
  if (self->remaining <= 0) return 0;
  // Keeps a read inside the range: with 10 bytes left and count 4096, only 10 are requested.
  if (count > static_cast<gsize>(self->remaining)) count = static_cast<gsize>(self->remaining);
  for (;;) {
    // pread reads at an explicit offset and leaves the descriptor's own position alone.
    const ssize_t n = pread(self->fd, buffer, count, self->offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before g_strerror or g_set_error_literal can change it.
      const int code = errno;
      g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
      return -1;
    }
    if (n == 0) {
      // The file shrank under us: end the body rather than spin.
      self->remaining = 0;
      return 0;
    }
    self->offset += n;
    self->remaining -= n;
    return n;
  }
}

gboolean range_stream_close(GInputStream* stream, GCancellable* /*cancellable*/, GError** /*error*/) {
  auto* self = reinterpret_cast<RangeStream*>(stream);
  if (self->fd >= 0) close(self->fd);
  // Marked closed so finalize does not close the descriptor a second time.
  self->fd = -1;
  return TRUE;
}

void range_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<RangeStream*>(object);
  // Covers a stream that is dropped without being closed.
  if (self->fd >= 0) close(self->fd);
  self->fd = -1;
  G_OBJECT_CLASS(range_stream_parent_class)->finalize(object);
}

void range_stream_class_init(RangeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = range_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = range_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = range_stream_close;
}

void range_stream_init(RangeStream* self) { self->fd = -1; }

// Takes ownership of `fd`.
GInputStream* new_range_stream(int fd, std::uint64_t offset, std::uint64_t length) {
  auto* stream = static_cast<RangeStream*>(g_object_new(range_stream_get_type(), nullptr));
  stream->fd = fd;
  stream->offset = static_cast<goffset>(offset);
  stream->remaining = static_cast<goffset>(length);
  return G_INPUT_STREAM(stream);
}

std::string decimal(std::uint64_t n) { return std::to_string(n); }

// Sends `body` (reference taken over) with status, type and headers.
void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, GInputStream* body,
            std::uint64_t length, const HeaderList& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                        soup_status_get_phrase(static_cast<guint>(status)));
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  // Replaced rather than appended, so a Content-Type or Content-Length in `headers` gives way to
  // the real values.
  soup_message_headers_replace(soup_headers, "Content-Type", type.c_str());
  soup_message_headers_replace(soup_headers, "Content-Length", decimal(length).c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  // Drops this function's own references to the response and the body.
  g_object_unref(body);
}

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ >= 0) close(fd_);
}

std::expected<OpenFile, int> open_regular_file(const std::filesystem::path& path) {
  // Never blocks: this runs on the main thread, and a named pipe in an
  // allowed folder must not freeze the window.
  auto opened = platform::open_regular_file(path, O_RDONLY);
  if (!opened) {
    const std::error_code error = opened.error();
    // A directory, or ENXIO from the open, is reported as ENOENT so that the caller answers it
    // like a missing file.
    const bool not_regular = error == std::errc::is_a_directory || error == std::errc::no_such_device_or_address;
    return std::unexpected(not_regular ? ENOENT : error.value());
  }
  struct stat info {};
  // The size is taken once, here: a file that later shrinks ends its body early in
  // range_stream_read, and a file that grows is served only up to this size.
  if (fstat(opened->get(), &info) != 0) return std::unexpected(errno);
  return OpenFile(opened->release(), static_cast<std::uint64_t>(info.st_size));
}

void respond_text(WebKitURISchemeRequest* request, int status, std::string_view text, const HeaderList& headers) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  // The byte count of the text is also what finish sends as Content-Length.
  finish(request, status, "text/plain; charset=utf-8", body, text.size(), headers);
}

void respond_file(WebKitURISchemeRequest* request, OpenFile file, const ByteRange& range,
                  std::string_view content_type, HeaderList headers) {
  const std::uint64_t size = file.size();
  switch (range.kind) {
    case ByteRange::Kind::kUnsatisfiable:
      // The file is not released, so its destructor closes the descriptor when this function
      // returns.
      headers.emplace_back("Content-Range", "bytes */" + decimal(size));
      respond_text(request, 416, "Range Not Satisfiable", headers);
      return;
    case ByteRange::Kind::kPartial:
      // The end is inclusive: first 500 and length 500 on a 1000-byte file give "bytes
      // 500-999/1000".
      headers.emplace_back("Content-Range", "bytes " + decimal(range.first) + "-" +
                                                decimal(range.first + range.length - 1) + "/" + decimal(size));
      finish(request, 206, content_type, new_range_stream(file.release(), range.first, range.length), range.length,
             headers);
      return;
    case ByteRange::Kind::kWhole:
      // The whole file also goes through a RangeStream over [0, size), so the body stops at the
      // size sent as Content-Length.
      finish(request, 200, content_type, new_range_stream(file.release(), 0, size), size, headers);
      return;
  }
}

}  // namespace framework::gtk
