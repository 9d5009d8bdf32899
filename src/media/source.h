// Turning a (libraryId, assetId) pair from a listing back into its file,
// refusing a file that has gone, left its grant or changed since it was
// listed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "media/account_media.h"

namespace media {

struct ResolvedSource {
  // The path as the listing recorded it (not the canonical one).
  std::filesystem::path path;
  // A copy of the listed entry.
  base::json::object entry;
};

// Looks the asset up in the index, listing its library once on a miss, then
// checks grant, reachability, scope, size and modification time. The caller
// holds the partitions lock.
[[nodiscard]] std::expected<ResolvedSource, std::string> resolve_source(AccountMedia& media,
                                                                        const std::string& library_id,
                                                                        const std::string& asset_id);

}  // namespace media
