// Library listing: the media and document files of one grant, each
// described with a stable asset id and recorded in the account's index.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/invocation.h"
#include "media/account_media.h"

namespace media {

// Walk limits: folders below the library folder, files per listing, and
// entries considered per folder (one more is read to notice the excess).
inline constexpr unsigned kMaxWalkDepth = 10;
inline constexpr std::size_t kMaxListedFiles = 2000;
inline constexpr std::size_t kMaxFolderEntries = 10000;

// Names that file systems and archivers leave behind ("._x", ".DS_Store",
// "__MACOSX", ...). Letter case counts.
[[nodiscard]] bool is_clutter_name(std::string_view name);

// A name that is not clutter and whose extension (ASCII case ignored) is one
// of the library's media and document types.
[[nodiscard]] bool is_library_file(std::string_view name);

// Appends the library files below `folder` to `files`, sets `truncated` at a
// limit (never clears it). Only regular files are listed: symbolic links
// are neither followed nor listed, and neither are named pipes, sockets and
// devices.
// Fails with the operating-system error's text when a folder or one of its
// entries cannot be read.
[[nodiscard]] std::expected<void, std::string> walk_library_folder(const std::filesystem::path& folder, unsigned depth,
                                                                  std::vector<std::filesystem::path>& files,
                                                                  bool& truncated);

// The grant's listing ({id, label, assets, truncated}); every listed file is
// recorded in `media.index`. The caller holds the partitions lock.
[[nodiscard]] framework::Reply list_library(AccountMedia& media, const std::string& library_id);

}  // namespace media
