// The SQL with which a maintenance step makes its indexes and finds its
// candidates. Internal to the store; kept out of history_maintenance.cc so
// that tests can run these queries beside their plain forms.
#pragma once

#include <string_view>

namespace store {

inline constexpr const char* kIndexBatch =
    "CREATE INDEX IF NOT EXISTS version_order ON "
    "records(account,json_extract(value,'$.workspaceId'),json_extract(value,'$.createdAt') DESC,key "
    "DESC,json_extract(value,'$.localRevision')) WHERE store='versions'; CREATE INDEX IF NOT EXISTS receipt_payload "
    "ON records(account,key) WHERE store='receipts' AND json_type(value,'$.resultState') IS NOT NULL;";

// The step holds the store lock, so its queries must cost what their own rows
// cost, not what the rest of the account holds. Left to itself SQLite reads
// every receipt through the primary key (two equality terms beat the one of
// the partial index) and every record of the account for the busy
// workspaces (the OR hides the store from the key). Both receipt plans walk
// the keys in the same order, and the store list only restates the OR, so
// the rows and their order stay those of the plain queries.
inline constexpr std::string_view kReceiptCandidatesQuery =
    "SELECT key FROM records INDEXED BY receipt_payload WHERE account=?1 AND store='receipts' AND "
    "json_type(value,'$.resultState') IS NOT NULL LIMIT 32";
inline constexpr std::string_view kBusyWorkspacesQuery =
    "SELECT DISTINCT json_extract(value,'$.workspaceId') FROM records WHERE account=?1 AND store IN "
    "('conflicts','outbox') AND (store='outbox' OR (store='conflicts' AND json_extract(value,'$.resolvedAt') IS "
    "NULL))";
inline constexpr std::string_view kLibraryQuery =
    "SELECT value FROM records WHERE account=?1 AND store='workspaces' AND key=?2";
inline constexpr std::string_view kWorkspacesQuery =
    "SELECT json_extract(value,'$.workspaceId'),json_extract(value,'$.localRevision') FROM records WHERE "
    "account=?1 AND store='workspaces'";
inline constexpr std::string_view kWorkspaceVersionsQuery =
    "SELECT key,json_extract(value,'$.createdAt'),json_extract(value,'$.localRevision') FROM records WHERE "
    "account=?1 AND store='versions' AND json_extract(value,'$.workspaceId')=?2 ORDER BY "
    "json_extract(value,'$.createdAt') DESC,key DESC";

}  // namespace store
