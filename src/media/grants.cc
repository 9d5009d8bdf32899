/*
 * Loads an account's media grants from the JSON file in its media folder and registers new ones. A
 * grant's id is the SHA-256 hex of its canonical path, or an existing 64-character hex id being
 * replaced. Registering writes the whole grant object to a temporary file, syncs it and renames it
 * over the grant file; only then is the in-memory copy replaced and the new library listed.
 */
#include "media/grants.h"

#include <cstdint>
#include <span>

#include "base/json.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "media/listing.h"
#include "media/os_failure.h"
#include "media/paths.h"
#include "platform/durable_file.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/private_storage.h"

namespace media {
namespace {

constexpr std::string_view kGrantFileName = "grants.json";
constexpr std::string_view kGrantTempName = "grants.tmp";

// Either letter case passes, so an upper-case replacement id is stored as given and is a different
// key from its lower-case spelling.
bool is_hex_id(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path media_folder(const std::filesystem::path& partition) { return partition / "media-v1"; }

// The folder is created first, so a missing grant file yields empty grants. A parse failure
// returns the parser's text, and a non-object file is refused while the file stays on disk.
std::expected<AccountMedia, std::string> load_account_media(const std::filesystem::path& partition) {
  AccountMedia media;
  media.folder = media_folder(partition);
  if (auto made = platform::create_private_folders(media.folder); !made) return os_failure(made.error());

  const auto file = media.folder / kGrantFileName;
  if (!platform::file_status(file)) return media;
  auto bytes = platform::read_file(file);
  if (!bytes) return os_failure(bytes.error());
  auto parsed = base::json::parse(*bytes);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!parsed->is_object()) return std::unexpected(std::string("本機媒體授權檔格式錯誤，原檔保留"));
  media.grants = std::move(parsed->as_object());
  return media;
}

std::expected<std::string, std::string> grant_path(const AccountMedia& media, std::string_view library_id) {
  // A missing entry, an entry that is not an object and a path that is not a string all give the
  // same failure.
  if (const auto* grant = media.grants.if_contains(library_id); grant != nullptr && grant->is_object()) {
    if (const auto* path = grant->as_object().if_contains("path"); path != nullptr && path->is_string()) {
      return std::string(path->as_string());
    }
  }
  return std::unexpected(std::string("這台裝置尚未授權此路徑，請重新連結"));
}

framework::Reply register_grant(AccountMedia& media, const std::filesystem::path& picked, bool file,
                                const std::optional<std::string>& replace_id) {
  // Canonicalizing first makes two spellings of one location hash to the same id; the type test
  // then applies to the resolved target.
  auto canonical = platform::canonical_path(picked);
  if (!canonical) return os_failure(canonical.error());
  auto status = platform::file_status(*canonical);
  const auto wanted = file ? platform::FileType::kRegular : platform::FileType::kDirectory;
  if (!status || status->type != wanted) return framework::fail("請選擇有效素材來源");
  if (replace_id && !is_hex_id(*replace_id)) return framework::fail("無效的素材路徑引用");
  // The grant file holds JSON text, which cannot carry a name that is not
  // valid text; refuse before anything is written.
  const std::string& path = canonical->native();
  if (!base::is_valid_utf8(path)) return framework::fail("素材路徑含有無法辨識的字元，請重新命名後再選擇");
  // Picking the same folder twice gives the same hash, so the second registration replaces the
  // entry instead of adding another.
  const std::string id = replace_id ? *replace_id : base::sha256_hex(path);

  base::json::object entry;
  entry["path"] = path;
  entry["fileOnly"] = file;
  // A canonical path without a file name, such as the root folder, gets an empty label.
  entry["label"] = canonical->has_filename() ? canonical->filename().native() : std::string();

  // The change is made on a copy; if writing or renaming fails, media.grants still matches the old
  // file.
  base::json::object grants = media.grants;
  grants[id] = std::move(entry);
  const auto temp = media.folder / kGrantTempName;
  // Flushed before the rename and the folder after it, so that a power cut
  // leaves the old grants or the new ones, never an empty file.
  auto opened = platform::open_for_writing(temp);
  if (!opened) return os_failure(opened.error());
  // The descriptor is owned here so an early return still closes it.
  platform::UniqueFd temp_file(*opened);
  const std::string text = base::json::write_indented(grants);
  if (auto written = platform::write_synced_and_close(
          temp_file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      !written) {
    return os_failure(written.error());
  }
  if (auto moved = platform::move_replacing(temp, media.folder / kGrantFileName, /*write_through=*/true); !moved) {
    return os_failure(moved.error());
  }
  media.grants = std::move(grants);
  // The reply is the listing of the library just granted.
  return list_library(media, id);
}

}  // namespace media
