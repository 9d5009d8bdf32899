/*
 * Maps a listed asset back to its file and checks that it may still be used. The asset is looked
 * up in the account's index, relisting its library once on a miss, then checked against the
 * library's grant by canonical path, and against the listed size and modification time, so a file
 * changed since listing is refused.
 */
#include "media/source.h"

#include "media/listing.h"
#include "media/os_failure.h"
#include "media/paths.h"
#include "platform/files.h"

namespace media {
namespace {

constexpr std::string_view kChangedText = "原片已變更，請重新整理素材庫及審核時序";

// A listed size or time: a non-negative JSON integer, else 0.
std::uint64_t entry_number(const base::json::object& entry, std::string_view key) {
  // A missing, negative or non-integer value becomes 0, which then matches only an empty file or a
  // zero time.
  const base::json::value* member = entry.if_contains(key);
  if (member == nullptr) return 0;
  if (member->is_uint64()) return member->get_uint64();
  if (member->is_int64() && member->get_int64() >= 0) return static_cast<std::uint64_t>(member->get_int64());
  return 0;
}

}  // namespace

std::expected<ResolvedSource, std::string> resolve_source(AccountMedia& media, const std::string& library_id,
                                                          const std::string& asset_id) {
  const std::string key = library_id + ":" + asset_id;
  auto found = media.index.find(key);
  if (found == media.index.end()) {
    auto listing = list_library(media, library_id);
    if (!listing) return std::unexpected(std::move(listing.error()));
    // The second lookup relies on list_library having refreshed media.index; still missing means
    // the asset left the library.
    found = media.index.find(key);
    if (found == media.index.end()) return std::unexpected(std::string("來源已移動或內容變更，請重新連結並重審"));
  }
  ResolvedSource source{found->second.path, found->second.entry};

  const base::json::value* grant = media.grants.if_contains(library_id);
  // The grant must be an object with a string "path"; any other shape reads as no grant.
  const base::json::object* grant_object = grant != nullptr ? grant->if_object() : nullptr;
  const base::json::value* stored = grant_object != nullptr ? grant_object->if_contains("path") : nullptr;
  if (stored == nullptr || !stored->is_string()) return std::unexpected(std::string("缺少本機授權"));
  const std::filesystem::path granted(std::string(stored->as_string()));

  auto canonical = platform::canonical_path(source.path);
  if (!canonical) return std::unexpected(std::string("來源離線，請重新連結"));
  const base::json::value* file_only = grant_object->if_contains("fileOnly");
  const bool single_file = file_only != nullptr && file_only->is_bool() && file_only->as_bool();
  // Checked on the canonical path, so a link is judged by where it leads: fileOnly requires that
  // exact file, otherwise it must lie under the granted folder.
  const bool in_scope = single_file ? same_path(*canonical, granted) : path_starts_with(*canonical, granted);
  if (!in_scope) return std::unexpected(std::string("來源超出授權範圍"));

  // Refused here unless it is a regular file, before a tool ever opens it:
  // ffprobe or ffmpeg would wait on a named pipe until their time limit.
  auto status = platform::regular_file_status(*canonical);
  if (!status) return os_failure(status.error());
  // Both must equal the listing exactly; a changed size or modification time means the listing is
  // stale.
  if (entry_number(source.entry, "bytes") != status->size ||
      entry_number(source.entry, "modified") != modified_millis(*status)) {
    return std::unexpected(std::string(kChangedText));
  }
  return source;
}

}  // namespace media
