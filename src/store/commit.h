// Batches of record changes guarded by per-store generations, applied in one
// transaction, all or nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "store/record_store.h"

namespace store {

// One change of a batch.
struct Mutation {
  std::string store;
  std::string key;   // the record key text, kept exactly as received
  std::string kind;  // "put", "add" or "delete"; anything else is refused
  std::optional<base::json::value> value;  // the record for "put" and "add"
  // Member names the page's text gave twice inside `value`, relative to it
  // (the record keeps the last value); an asset record's blob refuses them.
  base::json::RepeatedMembers value_repeats = {};
};

// Store name to generation, ordered by name.
using GenerationMap = std::map<std::string, std::uint64_t>;

// Checks every store of `expected` against its stored generation (no row
// counts as 0), applies `changes` in order and raises each touched store to
// its expected generation plus one. Returns the touched stores' new
// generations. On any failure nothing of the batch remains. Call with the
// store lock held, on the read-write handle.
[[nodiscard]] StoreResult<GenerationMap> commit_changes(RecordStore& store, std::string_view account,
                                                        const GenerationMap& expected,
                                                        std::vector<Mutation> changes);

// The reduced form of a receipt: a "resultState" member (null included) is
// replaced by "resultStateSha256", the digest of its compact text, and
// "resultState", "baseState" and "patches" are removed in that order (each
// removal moves the last member into the gap). Anything without
// "resultState" comes back unchanged, so the reduction applies once.
[[nodiscard]] StoreResult<base::json::value> compact_receipt(const base::json::value& receipt);

// {"store": generation, ...} in name order.
[[nodiscard]] base::json::value generations_to_json(const GenerationMap& generations);

}  // namespace store
