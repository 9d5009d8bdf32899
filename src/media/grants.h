// Grants: the folders and files an account's user picked, kept under their
// libraryId in "grants.json" in the account's media folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invocation.h"
#include "media/account_media.h"

namespace media {

// The account's media folder: `partition` joined with "media-v1".
[[nodiscard]] std::filesystem::path media_folder(const std::filesystem::path& partition);

// Creates the media folder (with its parents) and reads "grants.json" once;
// a missing file means no grants. Fails with the operating-system error's
// text, the JSON reader's text, or the format text when the file holds JSON
// that is not an object; the file is never changed by a failure.
[[nodiscard]] std::expected<AccountMedia, std::string> load_account_media(const std::filesystem::path& partition);

// The stored path text of the grant `library_id`, without touching the file
// system.
[[nodiscard]] std::expected<std::string, std::string> grant_path(const AccountMedia& media,
                                                                 std::string_view library_id);

// Adds the grant of `picked` (a file when `file`, else a folder), or replaces
// the grant `replace_id` in its place, rewrites "grants.json" and answers the
// new grant's listing. Nothing is written before every check has passed; the
// grant stays stored when only the listing fails.
[[nodiscard]] framework::Reply register_grant(AccountMedia& media, const std::filesystem::path& picked, bool file,
                                              const std::optional<std::string>& replace_id);

}  // namespace media
