/*
 * Answers the read actions of version history, and the maintain action, for one account,
 * dispatched by run_history_action once the account is checked. Version reads look in the live
 * records first and fall back to the separate archive database opened from the assets folder.
 * Paging merges both sources into one newest-first order and hands back a cursor for the next
 * page. The budget action sums record, asset and archived bytes, and the receipt action compares a
 * given state with what a stored receipt kept. The first query or decoding failure becomes the
 * answer's error.
 */
#include "store/history.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/sha256.h"
#include "store/history_archive.h"
#include "store/history_json.h"
#include "store/history_maintenance.h"
#include "store/record_queries.h"
#include "store/sqlite_connection.h"
#include "store/store_checks.h"

namespace store {
namespace {

// page_versions refuses longer workspace ids before any query runs.
constexpr std::size_t kMaxWorkspaceIdBytes = 1024;
constexpr std::int64_t kDefaultPageSize = 50;
constexpr std::int64_t kMaxPageSize = 100;
// storage_budget reports kPortableLimitBytes unchanged; its safe flag checks only the two limits
// below, each as a strict upper bound.
constexpr std::uint64_t kPortableLimitBytes = 209'715'200;
constexpr std::uint64_t kSafeJsonBytes = 25'165'824;
constexpr std::uint64_t kSafeAssetBytes = 146'800'640;
// U+10FFFF: above every real key, so a page without cursor starts at the top.
constexpr std::string_view kKeyAboveAll = "\xF4\x8F\xBF\xBF";

constexpr std::string_view kLiveVersionQuery = "SELECT value FROM records WHERE account=?1 AND store='versions' AND key=?2";
constexpr std::string_view kArchivedVersionQuery =
    "SELECT data,raw_bytes,sha256 FROM archived WHERE account=?1 AND store='versions' AND key=?2";
// Keeps only rows strictly after the cursor in the order createdAt desc, localRevision desc, key
// desc. For example, with cursor (1000, 7, "k"), a row created at 1000 with revision 7 qualifies
// only if its key sorts below "k". ?5 is the row limit.
constexpr std::string_view kLivePageQuery =
    "SELECT key,json_extract(value,'$.localRevision'),json_extract(value,'$.createdAt'),json_extract(value,'$."
    "source'),json_extract(value,'$.cloudRevision') FROM records WHERE account=?1 AND store='versions' AND "
    "json_extract(value,'$.workspaceId')=?2 AND (json_extract(value,'$.createdAt')<?3 OR "
    "(json_extract(value,'$.createdAt')=?3 AND (json_extract(value,'$.localRevision')<?6 OR "
    "(json_extract(value,'$.localRevision')=?6 AND key<?4)))) ORDER BY json_extract(value,'$.createdAt') "
    "DESC,json_extract(value,'$.localRevision') DESC,key DESC LIMIT ?5";
// Uses the same cursor rule, order and parameter numbers as kLivePageQuery, read from the
// archive's own columns, so both queries take one parameter list.
constexpr std::string_view kArchivedPageQuery =
    "SELECT key,revision,created,source,cloud FROM archived WHERE account=?1 AND store='versions' AND "
    "workspace=?2 AND (created<?3 OR (created=?3 AND (revision<?6 OR (revision=?6 AND key<?4)))) ORDER BY "
    "created DESC,revision DESC,key DESC LIMIT ?5";
// Casting the value to a blob makes length count bytes rather than characters. Receipts and any
// store not listed are left out of the sum.
constexpr std::string_view kRecordBytesQuery =
    "SELECT coalesce(sum(length(CAST(value AS BLOB))),0) FROM records WHERE account=?1 AND store IN "
    "('workspaces','cache','versions','conflicts','ai')";
constexpr std::string_view kAssetBytesQuery = "SELECT coalesce(sum(bytes),0) FROM native_assets WHERE account=?1";
constexpr std::string_view kArchivedBytesQuery =
    "SELECT coalesce(sum(raw_bytes),0) FROM archived WHERE account=?1 AND store='versions'";
constexpr std::string_view kReceiptQuery = "SELECT value FROM records WHERE account=?1 AND store='receipts' AND key=?2";

// Null when options is not an object or lacks the member.
const base::json::value* member_of(const base::json::value& options, std::string_view name) {
  const auto* object = options.if_object();
  return object != nullptr ? object->if_contains(name) : nullptr;
}

// The options member "key" as a key of this account.
StoreResult<std::string> key_option(const base::json::value& options, std::string_view account) {
  const auto* key = member_of(options, "key");
  if (key == nullptr || !key->is_string()) return std::unexpected(StoreError::InvalidRecord);
  std::string text(key->get_string());
  // The ownership check's own error is passed through unchanged.
  if (auto owned = record_key_belongs_to(account, text); !owned) return std::unexpected(owned.error());
  return text;
}

// Answers none when the query finds no row; prepare and read failures are mapped to store errors.
StoreResult<std::optional<std::string>> query_text(Connection& connection, std::string_view sql,
                                                   std::initializer_list<Param> params) {
  auto query = connection.prepare(sql, params);
  if (!query) return std::unexpected(map_database_error(query.error()));
  auto text = single_text(*query);
  if (!text) return std::unexpected(map_database_error(text.error()));
  return std::move(*text);
}

StoreResult<std::uint64_t> query_sum(Connection& connection, std::string_view sql, std::string_view account) {
  auto query = connection.prepare(sql, {account});
  if (!query) return std::unexpected(map_database_error(query.error()));
  auto sum = single_uint64(*query);
  if (!sum) return std::unexpected(map_database_error(sum.error()));
  // The sum queries use coalesce without GROUP BY, so they always yield one row; no row is treated
  // as a storage failure.
  if (!*sum) return std::unexpected(StoreError::StorageFailed);
  return **sum;
}

StoreResult<base::json::value> get_version(RecordStore& store, std::string_view account,
                                           const base::json::value& options) {
  auto key = key_option(options, account);
  if (!key) return std::unexpected(key.error());
  auto live = query_text(*store.connection, kLiveVersionQuery, {account, *key});
  if (!live) return std::unexpected(live.error());
  // A key still in the live records is answered from there, and the archive is not opened.
  if (*live) return record_text_to_value(**live);

  // The archive is opened only for a version that is no longer live.
  auto archive = open_archive(store.assets);
  if (!archive) return std::unexpected(archive.error());
  auto query = (*archive)->prepare(kArchivedVersionQuery, {account, *key});
  if (!query) return std::unexpected(map_database_error(query.error()));
  auto row = query->step();
  if (!row) return std::unexpected(map_database_error(row.error()));
  // A key found in neither source answers JSON null rather than an error.
  if (!*row) return base::json::value(nullptr);
  auto archived = archived_row(*query);
  if (!archived) return std::unexpected(map_database_error(archived.error()));
  auto text = read_archived_version(*archived);
  if (!text) return std::unexpected(text.error());
  return record_text_to_value(*text);
}

// The defaults are the maxima, so a missing cursor, or a missing member of it, lets every row
// through on that term.
struct PageCursor {
  std::int64_t created = std::numeric_limits<std::int64_t>::max();
  std::int64_t revision = std::numeric_limits<std::int64_t>::max();
  std::string key{kKeyAboveAll};
};

PageCursor cursor_option(const base::json::value& options) {
  PageCursor cursor;
  const auto* before = member_of(options, "before");
  if (before == nullptr || !before->is_object()) return cursor;
  // Each member is read on its own. A cursor holding only createdAt 1000 keeps the revision and
  // key at their maxima, so the page starts with rows created at 1000 itself.
  if (auto created = integer_member(*before, "createdAt")) cursor.created = *created;
  if (auto revision = integer_member(*before, "localRevision")) cursor.revision = *revision;
  if (auto key = string_member(*before, "key")) cursor.key = *key;
  return cursor;
}

// Examples: no limit gives 50, 0 gives 1, 500 gives 100, and -3 or 2.5 give 50.
std::int64_t page_size_option(const base::json::value& options) {
  const auto* limit = member_of(options, "limit");
  if (limit == nullptr) return kDefaultPageSize;
  if (limit->is_uint64()) return kMaxPageSize;  // beyond the signed range: very large
  if (!limit->is_int64() || limit->get_int64() < 0) return kDefaultPageSize;
  return std::clamp<std::int64_t>(limit->get_int64(), 1, kMaxPageSize);
}

// One version row from the current row of a page query (columns key,
// revision, created, source, cloud). A value of another kind than the row
// allows fails the whole page.
DbResult<base::json::value> version_row(const Statement& query, std::string_view account,
                                        std::string_view workspace) {
  // Key, revision and created must be present with their types; source and cloud may be NULL and
  // become JSON null.
  auto key = query.text(0);
  if (!key) return std::unexpected(key.error());
  auto revision = query.int64(1);
  if (!revision) return std::unexpected(revision.error());
  auto created = query.int64(2);
  if (!created) return std::unexpected(created.error());
  auto source = query.optional_text(3);
  if (!source) return std::unexpected(source.error());
  auto cloud = query.optional_int64(4);
  if (!cloud) return std::unexpected(cloud.error());
  base::json::object version;
  version.emplace("key", *key);
  // accountId and workspaceId come from the request, not the row; both page queries filter on
  // them.
  version.emplace("accountId", account);
  version.emplace("workspaceId", workspace);
  version.emplace("localRevision", *revision);
  version.emplace("createdAt", *created);
  version.emplace("source", *source ? base::json::value(**source) : base::json::value(nullptr));
  version.emplace("cloudRevision", *cloud ? base::json::value(**cloud) : base::json::value(nullptr));
  return version;
}

// Appends until the statement is done. Rows from an earlier call stay in front, which the stable
// sort in page_versions relies on to keep live rows first.
StoreResult<void> collect_rows(Statement& query, std::string_view account, std::string_view workspace,
                               base::json::array& rows) {
  for (;;) {
    auto row = query.step();
    if (!row) return std::unexpected(map_database_error(row.error()));
    if (!*row) return {};
    auto version = version_row(query, account, workspace);
    if (!version) return std::unexpected(map_database_error(version.error()));
    rows.push_back(std::move(*version));
  }
}

StoreResult<base::json::value> page_versions(RecordStore& store, std::string_view account,
                                             const base::json::value& options) {
  const auto* workspace_member = member_of(options, "workspaceId");
  if (workspace_member == nullptr || !workspace_member->is_string() ||
      workspace_member->get_string().size() > kMaxWorkspaceIdBytes) {
    return std::unexpected(StoreError::InvalidRecord);
  }
  const std::string_view workspace = workspace_member->get_string();
  const std::int64_t page_size = page_size_option(options);
  const PageCursor cursor = cursor_option(options);
  // The list follows the query's numbers: ?3 created, ?4 key, ?5 limit, ?6 revision. Each source
  // fetches one row more than the page, so if more rows follow, the merged list exceeds page_size.
  const std::initializer_list<Param> params = {account,    workspace,         cursor.created,
                                               cursor.key, page_size + 1,     cursor.revision};

  base::json::array rows;
  auto live = store.connection->prepare(kLivePageQuery, params);
  if (!live) return std::unexpected(map_database_error(live.error()));
  if (auto read = collect_rows(*live, account, workspace, rows); !read) return std::unexpected(read.error());

  auto archive = open_archive(store.assets);
  if (!archive) return std::unexpected(archive.error());
  auto archived = (*archive)->prepare(kArchivedPageQuery, params);
  if (!archived) return std::unexpected(map_database_error(archived.error()));
  if (auto read = collect_rows(*archived, account, workspace, rows); !read) return std::unexpected(read.error());

  // Live rows come first, so a version read from both sources keeps its live
  // values.
  std::stable_sort(rows.begin(), rows.end(), compare_version_rows);
  const auto same_key = [](const base::json::value& a, const base::json::value& b) {
    return json_values_equal(a.at("key"), b.at("key"));
  };
  // std::unique drops only adjacent rows with equal keys and keeps the first. After the stable
  // sort, that first row is the live copy whenever both copies sort equal.
  rows.erase(std::unique(rows.begin(), rows.end(), same_key), rows.end());

  base::json::value next_before = nullptr;
  // Example: page size 50, live gives 51 rows and the archive 10, with 2 shared keys, leaving 59.
  // The page keeps the first 50, and nextBefore takes the 50th row's key, createdAt and
  // localRevision, which the caller passes back as before. With no extra rows, nextBefore stays
  // null.
  if (rows.size() > static_cast<std::size_t>(page_size)) {
    rows.resize(static_cast<std::size_t>(page_size));
    const auto& last = rows.back().as_object();
    next_before = base::json::object{
        {"key", last.at("key")}, {"createdAt", last.at("createdAt")}, {"localRevision", last.at("localRevision")}};
  }
  base::json::object answer;
  answer.emplace("rows", std::move(rows));
  answer.emplace("nextBefore", std::move(next_before));
  return answer;
}

StoreResult<base::json::value> storage_budget(RecordStore& store, std::string_view account) {
  // Both sums of the store come from one read transaction: a commit between
  // the two queries would otherwise mix two states. (The archive is another
  // database and is read on its own.)
  auto transaction = Transaction::begin(*store.connection, TransactionKind::kDeferred);
  if (!transaction) return std::unexpected(map_database_error(transaction.error()));
  auto record_bytes = query_sum(*store.connection, kRecordBytesQuery, account);
  if (!record_bytes) return std::unexpected(record_bytes.error());
  auto asset_bytes = query_sum(*store.connection, kAssetBytesQuery, account);
  if (!asset_bytes) return std::unexpected(asset_bytes.error());
  if (auto ended = transaction->commit(); !ended) return std::unexpected(map_database_error(ended.error()));
  auto archive = open_archive(store.assets);
  if (!archive) return std::unexpected(archive.error());
  auto archived_bytes = query_sum(**archive, kArchivedBytesQuery, account);
  if (!archived_bytes) return std::unexpected(archived_bytes.error());

  // Archived versions count by their raw_bytes column. Example: 20,000,000 record bytes plus
  // 6,000,000 archived give 26,000,000, which is not below kSafeJsonBytes, so safe is false
  // whatever the assets hold.
  const std::uint64_t json_bytes = *record_bytes + *archived_bytes;
  base::json::object answer;
  answer.emplace("jsonBytes", json_bytes);
  answer.emplace("assetBytes", *asset_bytes);
  answer.emplace("portableLimitBytes", kPortableLimitBytes);
  answer.emplace("safe", json_bytes < kSafeJsonBytes && *asset_bytes < kSafeAssetBytes);
  return answer;
}

StoreResult<base::json::value> match_receipt(RecordStore& store, std::string_view account,
                                             const base::json::value& options) {
  auto key = key_option(options, account);
  if (!key) return std::unexpected(key.error());
  auto text = query_text(*store.connection, kReceiptQuery, {account, *key});
  if (!text) return std::unexpected(text.error());
  // A receipt that does not exist answers false, not an error.
  if (!*text) return base::json::value(false);
  auto receipt = record_text_to_value(**text);
  if (!receipt) return std::unexpected(receipt.error());

  const auto* given = member_of(options, "state");
  // An absent state is compared as JSON null.
  const base::json::value state = given != nullptr ? *given : base::json::value(nullptr);
  // A stored digest takes precedence over a stored resultState. The given state is turned into
  // record text and hashed, and its hex is compared with the digest as JSON values.
  if (const auto* digest = member_of(*receipt, "resultStateSha256")) {
    return base::json::value(json_values_equal(base::json::value(base::sha256_hex(record_value_to_text(state))), *digest));
  }
  if (const auto* result_state = member_of(*receipt, "resultState")) {
    return base::json::value(json_values_equal(*result_state, state));
  }
  // A receipt with neither member never matches.
  return base::json::value(false);
}

// Compares two optional integers for a newest-first order: -1 when `a` comes
// first, 1 when `b` does, 0 when equal. A missing value sorts last.
int newest_first(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  // Example: a 5 and b 3 give -1, so a sorts first; a 5 and b missing also give -1.
  if (a && b) return *a > *b ? -1 : (*a < *b ? 1 : 0);
  if (a) return -1;
  if (b) return 1;
  return 0;
}

}  // namespace

// A strict weak order, newest first: createdAt descending, then localRevision descending, then key
// descending, bytewise. Missing numbers sort last, and a row with a key sorts before one without.
// This matches the ORDER BY of the page queries.
bool compare_version_rows(const base::json::value& a, const base::json::value& b) {
  if (int order = newest_first(integer_member(a, "createdAt"), integer_member(b, "createdAt")); order != 0) {
    return order < 0;
  }
  if (int order = newest_first(integer_member(a, "localRevision"), integer_member(b, "localRevision")); order != 0) {
    return order < 0;
  }
  const auto key_a = string_member(a, "key");
  const auto key_b = string_member(b, "key");
  if (key_a && key_b) return *key_a > *key_b;
  return key_a.has_value() && !key_b.has_value();
}

StoreResult<base::json::value> run_history_action(RecordStore& store, std::string_view account,
                                                  std::string_view action, base::json::value options) {
  // The account is checked before any action, so every action below can rely on it.
  if (auto checked = check_account(account); !checked) return std::unexpected(checked.error());
  if (action == "get") return get_version(store, account, options);
  if (action == "page") return page_versions(store, account, options);
  if (action == "budget") return storage_budget(store, account);
  if (action == "receiptMatch") return match_receipt(store, account, options);
  if (action == "maintain") return maintain_history(store, account);
  // Any other action name is InvalidRecord.
  return std::unexpected(StoreError::InvalidRecord);
}

}  // namespace store
