/*
 * Maps a file name's extension to a content type by a linear scan of a fixed table; anything that
 * yields no extension or an unlisted one falls back to "application/octet-stream".
 */
#include "framework/gtk/mime_types.h"

#include <string>

namespace framework::gtk {
namespace {

// One table row: a lower-case extension without its dot, and the content type to send.
struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

// The types a built web front end and media proxies use. Module scripts are
// refused unless served with a JavaScript type, so "js"/"mjs" matter most.
constexpr MimeEntry kMimeTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"wasm", "application/wasm"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"ico", "image/vnd.microsoft.icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
    {"ogv", "video/ogg"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"flac", "audio/flac"},
    {"pdf", "application/pdf"},
};

}  // namespace

// Only the part after the last '/' is examined, so a dot in a folder name counts for nothing:
// "dir.v2/README" has no extension and gets octet-stream, as does "archive." with its trailing
// dot. Only ASCII A–Z are lowered, so "photo.JPG" gives "jpg" and "image/jpeg". A leading-dot name
// like ".bashrc" is read as the extension "bashrc" and, being unlisted, falls back to
// octet-stream.
std::string_view mime_type_for(std::string_view file_name) {
  const auto slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const auto dot = file_name.find_last_of('.');
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) return "application/octet-stream";
  std::string extension(file_name.substr(dot + 1));
  for (auto& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& entry : kMimeTypes) {
    if (entry.extension == extension) return entry.type;
  }
  return "application/octet-stream";
}

}  // namespace framework::gtk
