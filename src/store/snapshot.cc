#include "store/snapshot.h"

#include <algorithm>

#include "store/record_parser.h"
#include "store/record_queries.h"
#include "store/sqlite_connection.h"
#include "store/store_checks.h"

namespace store {
namespace {

constexpr std::string_view kOneRecordQuery = "SELECT value FROM records WHERE account=?1 AND store=?2 AND key=?3";
constexpr std::string_view kPlainQuery = "SELECT value FROM records WHERE account=?1 AND store=?2 ORDER BY key";
// The reduced forms drop the large members inside the database, so they
// never reach this process.
constexpr std::string_view kReducedBackupsQuery =
    "SELECT json_remove(value,'$.document') FROM records WHERE account=?1 AND store=?2 ORDER BY key";
constexpr std::string_view kReducedOutboxQuery =
    "SELECT json_set(json_remove(value,'$.baseState','$.resultState','$.patches'),'$.payloadBytes',length(CAST("
    "value AS BLOB))) FROM records WHERE account=?1 AND store=?2 ORDER BY key";
constexpr std::string_view kStagedAssetsQuery =
    "SELECT p.value FROM pending_assets p WHERE p.account=?1 AND NOT EXISTS (SELECT 1 FROM records r WHERE "
    "r.account=p.account AND r.store='assets' AND r.key=p.key) ORDER BY p.key";

// Failures while reading: a database failure (mapped) or one of our own.
StoreError fail_db(const DbError& error) { return map_database_error(error); }

class SnapshotReader {
 public:
  SnapshotReader(Connection& connection, std::string_view account, RecordParser& parser)
      : connection_(connection), account_(account), parser_(parser) {}

  StoreResult<std::uint64_t> generation(std::string_view store) {
    auto query = prepared(generation_query_, kGenerationQuery);
    if (!query) return std::unexpected(query.error());
    auto generation = read_generation(**query, account_, store);
    if (!generation) return std::unexpected(fail_db(generation.error()));
    return *generation;
  }

  StoreResult<void> selected(std::string_view store, const std::vector<std::string>& keys, base::json::array& out) {
    auto query = prepared(one_record_query_, kOneRecordQuery);
    if (!query) return std::unexpected(query.error());
    for (const std::string& key : keys) {
      if (auto owned = record_key_belongs_to(account_, key); !owned) return std::unexpected(owned.error());
      if (auto bound = (*query)->bind({account_, store, key}); !bound) return std::unexpected(fail_db(bound.error()));
      auto read = read_rows(**query, /*counted=*/true, out);
      if (!read) return read;
    }
    return {};
  }

  StoreResult<void> whole(std::string_view store, std::string_view sql, base::json::array& out) {
    auto query = connection_.prepare(sql, {account_, store});
    if (!query) return std::unexpected(fail_db(query.error()));
    return read_rows(*query, /*counted=*/true, out);
  }

  StoreResult<void> staged_assets(base::json::array& out) {
    auto query = connection_.prepare(kStagedAssetsQuery, {account_});
    if (!query) return std::unexpected(fail_db(query.error()));
    return read_rows(*query, /*counted=*/false, out);
  }

 private:
  StoreResult<Statement*> prepared(std::optional<Statement>& slot, std::string_view sql) {
    if (!slot) {
      auto statement = connection_.prepare(sql);
      if (!statement) return std::unexpected(fail_db(statement.error()));
      slot.emplace(std::move(*statement));
    }
    return &*slot;
  }

  // Parses every row's text into `out`; `counted` rows add to the size limit.
  StoreResult<void> read_rows(Statement& query, bool counted, base::json::array& out) {
    for (;;) {
      auto row = query.step();
      if (!row) return std::unexpected(fail_db(row.error()));
      if (!*row) return {};
      auto text = query.text(0);
      if (!text) return std::unexpected(fail_db(text.error()));
      if (counted) {
        total_ += text->size();
        if (total_ > kMaxSnapshotTextBytes) return std::unexpected(StoreError::ReadTooLarge);
      }
      auto value = parser_.parse(*text);
      if (!value) return std::unexpected(value.error());
      out.push_back(std::move(*value));
    }
  }

  Connection& connection_;
  std::string_view account_;
  RecordParser& parser_;
  std::uint64_t total_ = 0;
  std::optional<Statement> generation_query_;
  std::optional<Statement> one_record_query_;
};

bool names(const std::optional<std::vector<std::string>>& metadata, std::string_view store) {
  return metadata && std::find(metadata->begin(), metadata->end(), store) != metadata->end();
}

std::string_view whole_store_query(std::string_view store, const std::optional<std::vector<std::string>>& metadata) {
  if (store == "outbox" && names(metadata, "outbox")) return kReducedOutboxQuery;
  if (store == "backups" && names(metadata, "backups")) return kReducedBackupsQuery;
  return kPlainQuery;
}

}  // namespace

StoreResult<SnapshotResult> read_snapshot(RecordStore& store, std::string_view account,
                                          const std::vector<std::string>& stores,
                                          const std::optional<Selection>& selection,
                                          const std::optional<std::vector<std::string>>& metadata) {
  if (auto checked = check_account(account); !checked) return std::unexpected(checked.error());
  for (const std::string& name : stores) {
    if (auto checked = check_store_name(name); !checked) return std::unexpected(checked.error());
  }

  Connection& connection = *store.connection;
  auto transaction = Transaction::begin(connection, TransactionKind::kDeferred);
  if (!transaction) return std::unexpected(fail_db(transaction.error()));

  RecordParser parser;
  SnapshotResult result;
  result.storage = parser.storage();
  SnapshotReader reader(connection, account, parser);
  for (const std::string& name : stores) {
    auto generation = reader.generation(name);
    if (!generation) return std::unexpected(generation.error());
    result.generations[name] = *generation;

    base::json::array records(result.storage);
    const auto chosen = selection ? selection->find(name) : Selection::const_iterator();
    if (selection && chosen != selection->end()) {
      if (auto read = reader.selected(name, chosen->second, records); !read) return std::unexpected(read.error());
    } else {
      if (auto read = reader.whole(name, whole_store_query(name, metadata), records); !read) {
        return std::unexpected(read.error());
      }
      if (name == "assets") {
        if (auto read = reader.staged_assets(records); !read) return std::unexpected(read.error());
      }
    }
    result.records.insert_or_assign(name, std::move(records));
  }

  if (auto committed = transaction->commit(); !committed) return std::unexpected(fail_db(committed.error()));
  return result;
}

base::json::value snapshot_to_json(SnapshotResult result) {
  // Built in the records' arena, so the lists move in without a copy.
  const boost::json::storage_ptr& storage = result.storage;
  base::json::object generations(storage);
  generations.reserve(result.generations.size());
  for (const auto& [name, generation] : result.generations) generations.emplace(name, generation);
  base::json::object records(storage);
  records.reserve(result.records.size());
  for (auto& [name, list] : result.records) records.emplace(name, std::move(list));
  base::json::object answer(storage);
  answer.emplace("generations", std::move(generations));
  answer.emplace("records", std::move(records));
  return answer;
}

}  // namespace store
