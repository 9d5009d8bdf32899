// Finding a program in the folders of a search path.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The first folder of `search_path` (split at ':') that holds a file called
// `name` exactly. Only absolute folders count: an empty or relative entry
// (which would mean the working folder) is skipped. The candidate must be an
// existing regular file, links followed, that this process may execute; a
// folder of that name, or a file without the execute right, does not count
// and the search goes on.
[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path);

// find_program() over the environment's PATH; nullopt when PATH is not set.
[[nodiscard]] std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

}  // namespace platform
