#include "framework/asset_scope.h"

namespace framework {
namespace {

// Lexical normalization only: the scope matches the path the page asks for,
// and "a/../b" must not slip past it.
std::string key_of(const std::filesystem::path& path) { return path.lexically_normal().string(); }

}  // namespace

void AssetScope::allow_file(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  files_.insert(key_of(path));
}

bool AssetScope::is_allowed(const std::filesystem::path& path) const {
  if (!path.is_absolute()) return false;
  std::lock_guard lock(mutex_);
  return files_.contains(key_of(path));
}

}  // namespace framework
