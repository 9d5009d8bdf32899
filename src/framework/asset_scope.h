// The asset protocol's file scope: the local files the page may load through
// the asset protocol. Empty at start; files are only ever added.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace framework {

// Thread-safe.
class AssetScope {
 public:
  // Allows exactly this file (not a folder, not its siblings).
  void allow_file(const std::filesystem::path& path);
  [[nodiscard]] bool is_allowed(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> files_;  // normalized absolute paths
};

}  // namespace framework
