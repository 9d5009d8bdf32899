#include "platform/path_search.h"

#include <cstdlib>

#include "platform/files.h"

namespace platform {

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path) {
  while (true) {
    const auto colon = search_path.find(':');
    const std::string_view entry = search_path.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(entry) / name;
      auto status = file_status(candidate);
      if (status && status->type == FileType::kRegular) return candidate;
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
