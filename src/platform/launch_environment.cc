#include "platform/launch_environment.h"

#include <array>
#include <string_view>

extern char** environ;

namespace platform {
namespace {

constexpr std::array<std::string_view, 2> kLaunchTokens = {"DESKTOP_STARTUP_ID=", "XDG_ACTIVATION_TOKEN="};

struct Snapshot {
  std::vector<std::string> entries;
  std::vector<char*> pointers;  // into `entries`, then a null
};

// Constant-initialized, so set before any constructor runs; the snapshot is
// never destroyed, as a job thread may still start a child while the
// process runs its exit handlers.
Snapshot* captured = nullptr;

// The loader runs this before main() and, with the earliest priority a
// program may use, before the constructors of the program's own static
// objects.
[[gnu::constructor(101)]] void capture_launch_environment() {
  auto* taken = new Snapshot{inheritable_entries(environ), {}};
  for (auto& entry : taken->entries) taken->pointers.push_back(entry.data());
  taken->pointers.push_back(nullptr);
  captured = taken;
}

}  // namespace

std::vector<std::string> inheritable_entries(char* const* environment) {
  std::vector<std::string> entries;
  for (char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool token = false;
    for (const auto prefix : kLaunchTokens) token = token || text.starts_with(prefix);
    if (!token) entries.emplace_back(text);
  }
  return entries;
}

char* const* launch_environment() {
  // Not captured yet only while even earlier constructors run.
  return captured != nullptr ? captured->pointers.data() : environ;
}

}  // namespace platform
