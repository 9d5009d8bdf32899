// One account's loaded media partition: its media folder, its grants and the
// index of the files its listings found.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

#include "base/json.h"

namespace media {

// A listed file: its absolute path as the listing walked it, and a copy of
// the entry the listing answered for it.
struct IndexedAsset {
  std::filesystem::path path;
  base::json::object entry;
};

// Listed files by the key libraryId + ":" + assetId (exact bytes). Filled by
// every listing, never written to disk; entries are only added or replaced.
using AssetIndex = std::unordered_map<std::string, IndexedAsset>;

// Reached only by the running media job, which holds the partitions lock.
struct AccountMedia {
  // The account's partition folder joined with "media-v1".
  std::filesystem::path folder;
  // libraryId to grant entry, as last read from or written to "grants.json".
  base::json::object grants;
  AssetIndex index;
};

}  // namespace media
