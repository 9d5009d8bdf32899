// The account's preview cache: the folder "cache" of its media folder, where
// proxies, sampled-frame strips, their partial files and the last tool logs
// lie side by side.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "framework/invocation.h"
#include "media/account_media.h"

namespace media {

[[nodiscard]] std::filesystem::path cache_folder(const AccountMedia& media);
// The same for the account's media folder `media_folder`.
[[nodiscard]] std::filesystem::path cache_folder(const std::filesystem::path& media_folder);

// The sum of the sizes of the folder's own entries (a link counts its own
// size, a sub-folder nothing, and nothing inside sub-folders is visited).
// Entries that cannot be read are skipped. Fails with the operating-system
// error's text when the folder cannot be opened.
[[nodiscard]] std::expected<std::uint64_t, std::string> directory_size(const std::filesystem::path& folder);

// Deletes every plain file of the cache folder (sub-folders and links stay)
// and answers {"clearedBytes": n}, n being the sizes of the deleted files.
// The first failure ends the call; what was deleted before stays deleted.
[[nodiscard]] framework::Reply clear_preview_cache(const AccountMedia& media);

}  // namespace media
