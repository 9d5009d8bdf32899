/*
 * Applies a batch of record changes for one account inside a single immediate transaction, guarded
 * by generation numbers. Every store the batch touches must appear in `expected`, and every
 * expected generation must match the stored one before any change is written. Each change goes
 * through CommitWriter, which prepares each SQL statement once and reuses it. Asset records are
 * checked against their registration and lose their staged row, and receipts are compacted. Each
 * changed store's generation is raised by one, and the new map is returned.
 */
#include "store/commit.h"

#include <system_error>

#include "base/sha256.h"
#include "store/assets.h"
#include "store/record_queries.h"
#include "store/sqlite_connection.h"
#include "store/store_checks.h"

namespace store {
namespace {

constexpr std::string_view kPutStatement =
    "INSERT INTO records(account,store,key,value) VALUES(?1,?2,?3,?4) ON CONFLICT(account,store,key) DO UPDATE SET "
    "value=excluded.value";
constexpr std::string_view kAddStatement = "INSERT INTO records(account,store,key,value) VALUES(?1,?2,?3,?4)";
constexpr std::string_view kDeleteStatement = "DELETE FROM records WHERE account=?1 AND store=?2 AND key=?3";
constexpr std::string_view kDeleteStagedStatement = "DELETE FROM pending_assets WHERE account=?1 AND key=?2";
constexpr std::string_view kWriteGenerationStatement =
    "INSERT INTO generations(account,store,generation) VALUES(?1,?2,?3) ON CONFLICT(account,store) DO UPDATE SET "
    "generation=excluded.generation";

// True only when the member exists, is a string and equals `expected`; a number 7 does not equal
// "7".
bool is_string_equal(const base::json::object& record, std::string_view member, std::string_view expected) {
  const auto* found = record.if_contains(member);
  return found != nullptr && found->is_string() && std::string_view(found->get_string()) == expected;
}

// The statements of one commit, prepared on first use and reused for every
// change of the batch.
class CommitWriter {
 public:
  CommitWriter(Connection& connection, std::string_view account) : connection_(connection), account_(account) {}

  // Statements are cached by the SQL view itself, so each view passed in must outlive the writer.
  StoreResult<Statement*> statement(std::string_view sql) {
    auto& slot = statements_[sql];
    // A failed preparation leaves the slot empty, so the next call tries again.
    if (!slot) {
      auto prepared = connection_.prepare(sql);
      if (!prepared) return std::unexpected(map_database_error(prepared.error()));
      slot.emplace(std::move(*prepared));
    }
    return &*slot;
  }

  StoreResult<void> run(std::string_view sql, std::initializer_list<Param> params) {
    auto prepared = statement(sql);
    if (!prepared) return std::unexpected(prepared.error());
    if (auto bound = (*prepared)->bind(params); !bound) return std::unexpected(map_database_error(bound.error()));
    if (auto done = (*prepared)->execute(); !done) return std::unexpected(map_database_error(done.error()));
    return {};
  }

  // The blob of an asset record must name content registered for this
  // account, of the registered size, whose file exists.
  StoreResult<void> check_asset_blob(const base::json::object& record, const base::json::RepeatedMembers& repeats,
                                     const std::filesystem::path& assets) {
    // Each failure maps to AssetMissing except a malformed digest, which is AssetIntegrity.
    const auto* member = record.if_contains("blob");
    if (member == nullptr) return std::unexpected(StoreError::AssetMissing);
    // The repeated-member list is narrowed to names under "/blob", so a "sha256" given twice
    // inside the blob makes it invalid.
    auto blob = native_blob_from_json(*member, base::json::repeats_within(repeats, "/blob"));
    if (!blob) return std::unexpected(StoreError::AssetMissing);
    if (!base::is_lower_hex_digest(blob->sha256)) return std::unexpected(StoreError::AssetIntegrity);
    auto registered = registered_asset_size(connection_, account_, blob->sha256);
    if (!registered) return std::unexpected(registered.error());
    if (!*registered || **registered != blob->bytes) return std::unexpected(StoreError::AssetMissing);
    std::error_code ec;
    // With the error_code overload, a failed status query counts as no file rather than throwing.
    if (!std::filesystem::is_regular_file(assets / blob->sha256, ec)) return std::unexpected(StoreError::AssetMissing);
    return {};
  }

 private:
  Connection& connection_;
  std::string_view account_;
  std::map<std::string_view, std::optional<Statement>> statements_;
};

}  // namespace

// A value that is not an object, or has no "resultState", comes back unchanged.
StoreResult<base::json::value> compact_receipt(const base::json::value& receipt) {
  base::json::value copy = receipt;
  auto* object = copy.if_object();
  if (object == nullptr) return copy;
  const auto* result_state = object->if_contains("resultState");
  if (result_state == nullptr) return copy;
  // The digest covers the serialized text of resultState, so the stored receipt keeps a
  // fingerprint of the state it drops.
  const std::string digest = base::sha256_hex(record_value_to_text(*result_state));
  // Assigning keeps an existing member's place; a new one goes last.
  (*object)["resultStateSha256"] = digest;
  object->erase("resultState");
  // baseState and patches are dropped only when resultState was present.
  object->erase("baseState");
  object->erase("patches");
  return copy;
}

StoreResult<GenerationMap> commit_changes(RecordStore& store, std::string_view account,
                                          const GenerationMap& expected, std::vector<Mutation> changes) {
  if (auto checked = check_account(account); !checked) return std::unexpected(checked.error());
  // Store names are checked before the transaction begins, so a bad name never takes the lock.
  for (const auto& [name, generation] : expected) {
    if (auto checked = check_store_name(name); !checked) return std::unexpected(checked.error());
  }

  Connection& connection = *store.connection;
  // The write lock is taken before generations are read, so no other commit can raise them between
  // the check and the writes.
  auto transaction = Transaction::begin(connection, TransactionKind::kImmediate);
  if (!transaction) return std::unexpected(map_database_error(transaction.error()));
  CommitWriter writer(connection, account);

  {
    auto query = writer.statement(kGenerationQuery);
    if (!query) return std::unexpected(query.error());
    // Every expected store is checked, whether changed or not: expecting {"assets": 4} when 5 is
    // stored fails with LocalConflict before anything is written.
    for (const auto& [name, generation] : expected) {
      auto stored = read_generation(**query, account, name);
      if (!stored) return std::unexpected(map_database_error(stored.error()));
      if (*stored != generation) return std::unexpected(StoreError::LocalConflict);
    }
  }

  GenerationMap raised;
  for (Mutation& change : changes) {
    if (auto checked = check_store_name(change.store); !checked) return std::unexpected(checked.error());
    if (auto owned = record_key_belongs_to(account, change.key); !owned) return std::unexpected(owned.error());
    // A change to a store absent from `expected` is refused, so every changed store has a checked
    // generation to raise.
    const auto guard = expected.find(change.store);
    if (guard == expected.end()) return std::unexpected(StoreError::InvalidStore);
    const bool assets = change.store == "assets";

    if (change.kind == "put" || change.kind == "add") {
      if (!change.value) return std::unexpected(StoreError::InvalidRecord);
      const auto* record = change.value->if_object();
      if (record == nullptr || !is_string_equal(*record, "accountId", account) ||
          !is_string_equal(*record, "key", change.key)) {
        return std::unexpected(StoreError::InvalidRecord);
      }
      if (assets) {
        if (auto checked = writer.check_asset_blob(*record, change.value_repeats, store.assets); !checked) {
          return std::unexpected(checked.error());
        }
      }
      if (change.store == "receipts") {
        auto reduced = compact_receipt(*change.value);
        if (!reduced) return std::unexpected(reduced.error());
        change.value = std::move(*reduced);
      }
      const std::string text = record_value_to_text(*change.value);
      // put replaces an existing row; add inserts plainly, so adding an existing key fails with
      // the database error.
      const std::string_view sql = change.kind == "put" ? kPutStatement : kAddStatement;
      if (auto written = writer.run(sql, {account, change.store, change.key, text}); !written) {
        return std::unexpected(written.error());
      }
      if (assets) {
        // Committing an asset record drops its staged copy, so the key no longer counts as staged.
        if (auto dropped = writer.run(kDeleteStagedStatement, {account, change.key}); !dropped) return std::unexpected(dropped.error());
      }
    } else if (change.kind == "delete") {
      if (auto deleted = writer.run(kDeleteStatement, {account, change.store, change.key}); !deleted) {
        return std::unexpected(deleted.error());
      }
      if (assets) {
        // Deleting an asset record drops its staged copy too, so neither table still holds the
        // key.
        if (auto dropped = writer.run(kDeleteStagedStatement, {account, change.key}); !dropped) return std::unexpected(dropped.error());
      }
    } else {
      return std::unexpected(StoreError::InvalidRecord);
    }
    // A store changed several times in one batch is raised once.
    raised[change.store] = guard->second + 1;
  }

  // Raised generations are written only after every change succeeded. With `expected` {"assets":
  // 4} and two asset changes, assets goes to 5, and stores that were only checked keep their
  // number.
  for (const auto& [name, generation] : raised) {
    if (auto written = writer.run(kWriteGenerationStatement, {account, name, generation}); !written) {
      return std::unexpected(written.error());
    }
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(map_database_error(committed.error()));
  return raised;
}

base::json::value generations_to_json(const GenerationMap& generations) {
  base::json::object out;
  out.reserve(generations.size());
  for (const auto& [name, generation] : generations) out.emplace(name, generation);
  return out;
}

}  // namespace store
