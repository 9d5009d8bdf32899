#include "framework/dialogs.h"

#include "base/url.h"

namespace framework {

// Paths pass through unchanged and file URLs are converted. Any other URL, or text that does not
// parse as a URL, yields nullopt.
std::optional<std::filesystem::path> DialogItem::local_path() const {
  if (kind == Kind::kPath) return std::filesystem::path(text);
  auto url = base::Url::parse(text);
  if (!url) return std::nullopt;
  auto path = base::file_url_to_path(*url);
  if (!path) return std::nullopt;
  return std::filesystem::path(*path);
}

}  // namespace framework
