#include "platform/path_search.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"

namespace platform {
namespace {

// A regular file (links followed) that this process may execute; anything
// else, a file without the execute right included, lets the search go on.
bool is_runnable_program(const std::filesystem::path& candidate) {
  return regular_file_status(candidate).has_value() &&
         ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path) {
  while (true) {
    const auto colon = search_path.find(':');
    const std::string_view entry = search_path.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(entry) / name;
      if (is_runnable_program(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
  const char* value = std::getenv("PATH");
  if (value == nullptr) return std::nullopt;
  return find_program(name, value);
}

}  // namespace platform
