#include "media/listing.h"

#include <algorithm>
#include <array>

#include "base/sha256.h"
#include "base/utf8.h"
#include "media/os_failure.h"
#include "media/paths.h"
#include "platform/directory.h"
#include "platform/files.h"

namespace media {
namespace {

constexpr std::array<std::string_view, 7> kClutterNames = {
    "__MACOSX", ".Trashes", ".DS_Store", ".fseventsd", ".AppleDouble", ".Spotlight-V100", ".TemporaryItems",
};

constexpr std::array<std::string_view, 16> kLibraryExtensions = {
    "md", "mp4", "mov", "m4v", "mkv", "avi", "png", "jpg", "pdf", "txt", "csv", "tsv", "webm", "jpeg", "webp", "json",
};

// Component-by-component order: comparing the bytes with the separator
// ranked below every other byte puts a name before its own extensions and a
// folder's files before a sibling that sorts after its name ("a/z" < "a b").
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string& x = a.native();
  const std::string& y = b.native();
  const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1; };
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return rank(x[i]) < rank(y[i]);
  }
  return x.size() < y.size();
}

// The file's path below `base` as its bytes, names joined with "/".
std::string path_below(const std::filesystem::path& file, const std::filesystem::path& base) {
  std::string relative = file.native();
  const std::string& prefix = base.native();
  if (relative.starts_with(prefix)) relative.erase(0, prefix.size());
  relative.erase(0, relative.find_first_not_of('/'));
  return relative;
}

// The page's form of a path below the base: names joined with "\".
std::string joined_with_backslashes(std::string below) {
  std::replace(below.begin(), below.end(), '/', '\\');
  return below;
}

// What the asset id hashes for the path: its "\"-joined form, unless a name
// holds "\" itself; then "a\b.txt" beside the folder "a" holding "b.txt"
// would read alike, so such a path enters with a leading "/" and its own
// separators, which no "\"-joined form can hold.
std::string id_path(const std::string& below) {
  if (below.find('\\') == std::string::npos) return joined_with_backslashes(below);
  return "/" + below;
}

}  // namespace

bool is_clutter_name(std::string_view name) {
  return name.starts_with("._") || std::find(kClutterNames.begin(), kClutterNames.end(), name) != kClutterNames.end();
}

bool is_library_file(std::string_view name) {
  if (is_clutter_name(name)) return false;
  const auto extension = name_extension(name);
  if (!extension || !base::is_valid_utf8(*extension)) return false;
  const std::string lowered = ascii_lower(*extension);
  return std::find(kLibraryExtensions.begin(), kLibraryExtensions.end(), lowered) != kLibraryExtensions.end();
}

std::expected<void, std::string> walk_library_folder(const std::filesystem::path& folder, unsigned depth,
                                                    std::vector<std::filesystem::path>& files, bool& truncated) {
  if (depth > kMaxWalkDepth || files.size() >= kMaxListedFiles) {
    truncated = true;
    return {};
  }
  auto reader = platform::DirectoryReader::open(folder);
  if (!reader) return os_failure(reader.error());
  std::vector<platform::DirectoryEntry> entries;
  while (entries.size() <= kMaxFolderEntries) {
    auto next = reader->next();
    if (!next) return os_failure(next.error());
    if (!*next) break;
    if ((*next)->type_error != 0) return os_failure((*next)->type_error);
    entries.push_back(std::move(**next));
  }
  if (entries.size() > kMaxFolderEntries) {
    entries.resize(kMaxFolderEntries);
    truncated = true;
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

  for (const auto& entry : entries) {
    if (is_clutter_name(entry.name)) continue;
    if (files.size() >= kMaxListedFiles) {
      truncated = true;
      return {};
    }
    const auto path = folder / entry.name;
    if (entry.type == platform::FileType::kDirectory) {
      if (auto walked = walk_library_folder(path, depth + 1, files, truncated); !walked) return walked;
    } else if (entry.type == platform::FileType::kRegular && is_library_file(entry.name)) {
      // Links are not followed; pipes, sockets and devices hold no media
      // and could block whoever opens them.
      files.push_back(path);
    }
  }
  return {};
}

framework::Reply list_library(AccountMedia& media, const std::string& library_id) {
  const auto* grant_value = media.grants.if_contains(library_id);
  if (grant_value == nullptr) return framework::fail("此裝置未授權這個素材庫，請重新選擇資料夾");
  const base::json::object* grant = grant_value->if_object();
  const base::json::value* stored_value = grant ? grant->if_contains("path") : nullptr;
  if (stored_value == nullptr || !stored_value->is_string()) return framework::fail("素材庫授權損壞");
  const std::filesystem::path stored(std::string(stored_value->as_string()));

  auto canonical = platform::canonical_path(stored);
  if (!canonical) return framework::fail("素材庫離線或已移動，請重新連結");
  if (!same_path(*canonical, stored)) return framework::fail("素材庫位置變更，請重新授權");

  std::vector<std::filesystem::path> files;
  std::filesystem::path base;
  bool truncated = false;
  const base::json::value* file_only = grant->if_contains("fileOnly");
  if (file_only != nullptr && file_only->is_bool() && file_only->as_bool()) {
    files.push_back(stored);
    base = stored.has_relative_path() ? stored.parent_path() : stored;
  } else {
    base = stored;
    if (auto walked = walk_library_folder(stored, 0, files, truncated); !walked) {
      return std::unexpected(std::move(walked.error()));
    }
  }
  std::sort(files.begin(), files.end(), path_less);

  base::json::array assets;
  assets.reserve(files.size());
  for (const auto& file : files) {
    const std::string name = file.has_filename() ? file.filename().native() : std::string();
    if (!is_library_file(name)) continue;
    auto status = platform::file_status(file);
    if (!status) return os_failure(status.error());
    // A single-file grant, or a file replaced since the walk, may no
    // longer be a regular file.
    if (status->type != platform::FileType::kRegular) continue;
    const std::string below = path_below(file, base);
    const std::string relative = base::utf8_lossy(joined_with_backslashes(below));
    const std::uint64_t modified = modified_millis(*status);
    // The id hashes the path's bytes: the same as its text when the names
    // are text, and for names that are not, distinct files that read alike
    // ("\xe9.txt" and "\xe8.txt" both read "\ufffd.txt") keep distinct ids.
    const std::string id = base::sha256_hex(library_id + ":" + id_path(below) + ":" +
                                            std::to_string(status->size) + ":" + std::to_string(modified));
    base::json::object entry;
    entry["id"] = id;
    entry["libraryId"] = library_id;
    entry["name"] = base::utf8_lossy(name);
    entry["relativePath"] = relative;
    entry["bytes"] = status->size;
    entry["modified"] = modified;
    entry["description"] = "";
    entry["tags"] = base::json::array();
    media.index.insert_or_assign(library_id + ":" + id, IndexedAsset{file, entry});
    assets.push_back(std::move(entry));
  }

  base::json::object listing;
  listing["id"] = library_id;
  const base::json::value* label = grant->if_contains("label");
  listing["label"] = label != nullptr ? *label : base::json::value(nullptr);
  listing["assets"] = std::move(assets);
  listing["truncated"] = truncated;
  return base::json::value(std::move(listing));
}

}  // namespace media
