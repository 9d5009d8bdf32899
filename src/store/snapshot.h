// Consistent reads of whole stores or chosen records, with their
// generations, in one read transaction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "store/record_store.h"

namespace store {

// Store name to the record keys to read from it.
using Selection = std::map<std::string, std::vector<std::string>>;

// At most this much record text (in bytes, summed over the whole snapshot)
// is read before the answer is built.
inline constexpr std::uint64_t kMaxSnapshotTextBytes = 33'554'432;

struct SnapshotResult {
  std::map<std::string, std::uint64_t> generations;
  std::map<std::string, base::json::array> records;
  // The arena the records live in; the answer is built in it too.
  boost::json::storage_ptr storage;
};

// Reads each store of `stores` (in order; a repeat is read again and counts
// again toward the size limit). A store named in `selection` gives only the
// selected keys; "outbox" and "backups" named in `metadata` are read in their
// reduced forms. Writes nothing. `store` is a read-only handle owned by the
// calling job.
[[nodiscard]] StoreResult<SnapshotResult> read_snapshot(RecordStore& store, std::string_view account,
                                                        const std::vector<std::string>& stores,
                                                        const std::optional<Selection>& selection,
                                                        const std::optional<std::vector<std::string>>& metadata);

// {"generations": {...}, "records": {...}}, each ordered by store name.
[[nodiscard]] base::json::value snapshot_to_json(SnapshotResult result);

}  // namespace store
