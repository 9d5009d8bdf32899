// The version history of the page's workspaces: versions are records of
// store "versions", older ones moved by maintenance into the archive; the
// command reads one version, pages through them newest first across both,
// sums the storage used, matches receipts, and runs maintenance steps.
#pragma once

#include <string_view>

#include "base/json.h"
#include "store/record_store.h"

namespace store {

// Runs `action` ("get", "page", "budget", "receiptMatch" or "maintain") for
// `account` with `options`. "maintain" needs the read-write store with the
// store lock held for the whole call; the other actions run on a read-only
// handle without the lock. Checks the account first, then the action (any
// other text is InvalidRecord), then the action's options.
[[nodiscard]] StoreResult<base::json::value> run_history_action(RecordStore& store, std::string_view account,
                                                                std::string_view action, base::json::value options);

// The order of a page, newest first: greater "createdAt", then greater
// "localRevision" (a value that is not an integer sorts after every integer),
// then greater "key" by bytes (a key that is not a string sorts last).
// Returns whether `a` comes before `b`.
[[nodiscard]] bool compare_version_rows(const base::json::value& a, const base::json::value& b);

}  // namespace store
