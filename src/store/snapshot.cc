#include "store/snapshot.h"

#include <algorithm>
#include <charconv>

#include "base/json.h"
#include "base/json_compact_form.h"
#include "base/json_string_writer.h"
#include "base/utf8.h"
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

// The text of one store's list of records, written into `out`.
class RecordList {
 public:
  explicit RecordList(std::string& out) : out_(out) { out_.push_back('['); }

  // A stored text that is already compact JSON (`compact`), as the commit
  // writes every record, goes in as it stands; any other text is read and
  // written again, so that the page receives exactly what it always has.
  // Text that is not JSON is InvalidRecord.
  StoreResult<void> add(std::string_view text, bool compact) {
    if (!empty_) out_.push_back(',');
    empty_ = false;
    if (compact) {
      out_.append(text);
      return {};
    }
    auto value = base::json::parse(text);
    if (!value) return std::unexpected(StoreError::InvalidRecord);
    base::json::append_compact(out_, *value);
    return {};
  }

  void close() { out_.push_back(']'); }

 private:
  std::string& out_;
  bool empty_ = true;
};

class SnapshotReader {
 public:
  SnapshotReader(Connection& connection, std::string_view account) : connection_(connection), account_(account) {}

  StoreResult<std::uint64_t> generation(std::string_view store) {
    auto query = prepared(generation_query_, kGenerationQuery);
    if (!query) return std::unexpected(query.error());
    auto generation = read_generation(**query, account_, store);
    if (!generation) return std::unexpected(fail_db(generation.error()));
    return *generation;
  }

  StoreResult<void> selected(std::string_view store, const std::vector<std::string>& keys, RecordList& out) {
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

  StoreResult<void> whole(std::string_view store, std::string_view sql, RecordList& out) {
    auto query = connection_.prepare(sql, {account_, store});
    if (!query) return std::unexpected(fail_db(query.error()));
    return read_rows(*query, /*counted=*/true, out);
  }

  StoreResult<void> staged_assets(RecordList& out) {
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

  // Appends every row's record to the list `out`; `counted` rows add to the
  // size limit.
  StoreResult<void> read_rows(Statement& query, bool counted, RecordList& out) {
    for (;;) {
      auto row = query.step();
      if (!row) return std::unexpected(fail_db(row.error()));
      if (!*row) return {};
      // The compact form holds only valid UTF-8, so the column's own check
      // is left to the texts that are not in it.
      auto text = query.unchecked_text(0);
      if (!text) return std::unexpected(fail_db(text.error()));
      const bool compact = base::json::is_compact_form(*text);
      if (!compact && !base::is_valid_utf8(*text)) return std::unexpected(StoreError::StorageFailed);
      if (counted) {
        total_ += text->size();
        if (total_ > kMaxSnapshotTextBytes) return std::unexpected(StoreError::ReadTooLarge);
      }
      if (auto added = out.add(*text, compact); !added) return added;
    }
  }

  Connection& connection_;
  std::string_view account_;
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

constexpr std::string_view kAnswerHead = R"({"generations":{)";
constexpr std::string_view kAnswerMiddle = R"(},"records":{)";
constexpr std::string_view kAnswerTail = "}}";

// "name":value, after a comma unless it is the first member.
void append_member(std::string& out, std::string_view name, bool first) {
  if (!first) out.push_back(',');
  base::json::append_string_lossy(out, name);
  out.push_back(':');
}

void append_generations(std::string& out, const std::map<std::string, std::uint64_t>& generations) {
  bool first = true;
  for (const auto& [name, generation] : generations) {
    append_member(out, name, first);
    first = false;
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, generation).ptr);
  }
}

// The answer from the lists of several stores: one more copy of each.
std::string assemble_answer(const std::map<std::string, std::uint64_t>& generations,
                            const std::map<std::string, std::string>& lists) {
  std::size_t size = kAnswerHead.size() + kAnswerMiddle.size() + kAnswerTail.size() + 48 * generations.size();
  for (const auto& [name, list] : lists) size += name.size() + 4 + list.size();
  std::string out;
  out.reserve(size);
  out.append(kAnswerHead);
  append_generations(out, generations);
  out.append(kAnswerMiddle);
  bool first = true;
  for (const auto& [name, list] : lists) {
    append_member(out, name, first);
    first = false;
    out.append(list);
  }
  out.append(kAnswerTail);
  return out;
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

  // A snapshot of one store (however often named) writes its list straight
  // into the answer, whose generations are then known: the store's own,
  // read just before. Several stores' lists are joined at the end.
  const bool one_store = !stores.empty() && std::all_of(stores.begin(), stores.end(),
                                                        [&](const std::string& name) { return name == stores[0]; });
  SnapshotResult result;
  std::map<std::string, std::string> lists;
  SnapshotReader reader(connection, account);
  for (const std::string& name : stores) {
    auto generation = reader.generation(name);
    if (!generation) return std::unexpected(generation.error());
    result.generations[name] = *generation;

    std::string text;
    if (one_store) {
      text.append(kAnswerHead);
      append_generations(text, result.generations);
      text.append(kAnswerMiddle);
      append_member(text, name, /*first=*/true);
    }
    RecordList records(text);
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
    records.close();
    if (one_store) {
      // A repeat of the store replaces what the earlier reading wrote.
      text.append(kAnswerTail);
      result.text = std::move(text);
    } else {
      lists.insert_or_assign(name, std::move(text));
    }
  }

  if (auto committed = transaction->commit(); !committed) return std::unexpected(fail_db(committed.error()));
  if (!one_store) result.text = assemble_answer(result.generations, lists);
  return result;
}

}  // namespace store
