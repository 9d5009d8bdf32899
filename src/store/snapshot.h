// Consistent reads of whole stores or chosen records, with their
// generations, in one read transaction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/record_store.h"

namespace store {

// Store name to the record keys to read from it.
using Selection = std::map<std::string, std::vector<std::string>>;

// At most this much record text (in bytes, summed over the whole snapshot)
// is read before the answer is built.
inline constexpr std::uint64_t kMaxSnapshotTextBytes = 33'554'432;

struct SnapshotResult {
  // Store name to its generation.
  std::map<std::string, std::uint64_t> generations;
  // The answer's compact JSON text, {"generations":{...},"records":{...}},
  // each ordered by store name: the records as JSON values, each list in key
  // order (or the selection's order).
  std::string text;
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

}  // namespace store
