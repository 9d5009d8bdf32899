/*
 * Gives each StoreError its variant name and its snake_case code by position in one table, and
 * classifies OS errors as a full disk or another storage failure.
 */
#include "store/store_error.h"

#include <array>

#include "base/os_error.h"

namespace store {
namespace {

struct Texts {
  std::string_view name;
  std::string_view code;
};

// The enum value is the index, so entries must follow the enum's order, one per variant.
constexpr std::array<Texts, 11> kTexts = {{
    {"InvalidIdentity", "invalid_identity"},
    {"InvalidStore", "invalid_store"},
    {"InvalidRecord", "invalid_record"},
    {"LocalConflict", "local_conflict"},
    {"AssetMissing", "asset_missing"},
    {"AssetIntegrity", "asset_integrity"},
    {"AssetTooLarge", "asset_too_large"},
    {"UnsupportedSchema", "unsupported_schema"},
    {"StorageFull", "storage_full"},
    {"StorageFailed", "storage_failed"},
    {"ReadTooLarge", "read_too_large"},
}};

}  // namespace

// at() throws std::out_of_range for a value outside the table instead of reading past it.
std::string_view store_error_code(StoreError error) { return kTexts.at(static_cast<std::size_t>(error)).code; }

std::string_view store_error_name(StoreError error) { return kTexts.at(static_cast<std::size_t>(error)).name; }

StoreError map_io_error(int os_error) {
  // A 0 errno is not a full disk, so it becomes StorageFailed.
  return base::is_disk_full(os_error) ? StoreError::StorageFull : StoreError::StorageFailed;
}

}  // namespace store
