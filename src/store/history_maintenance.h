// One step of history maintenance: at most 32 receipts still holding their
// result state, or old versions beyond what each workspace keeps, are copied
// gzip-compressed into the archive, verified by reading them back, and only
// then deleted (versions) or compacted (receipts) in the live store.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "store/record_store.h"

namespace store {

inline constexpr std::size_t kCandidatesPerStep = 32;
inline constexpr std::int64_t kVersionsKept = 100;
inline constexpr std::int64_t kRecentWindowMs = 2'592'000'000;
inline constexpr std::int64_t kDayMs = 86'400'000;

// Runs one step for `account` (already checked) on the read-write store,
// with the store lock held throughout. Answers {"processed", "done",
// "rawBytes", "compressedBytes", "createdAt"}. The first failure ends the
// step; what earlier candidates committed stays committed, and the live
// store never keeps a half-applied candidate.
[[nodiscard]] StoreResult<base::json::value> maintain_history(RecordStore& store, std::string_view account);

}  // namespace store
