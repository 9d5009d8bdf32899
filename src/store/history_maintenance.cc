/*
 * Runs one bounded step of history maintenance for an account. It picks candidates, receipts first
 * and then old versions workspace by workspace, up to kCandidatesPerStep. For each candidate it
 * copies the live text into the archive, reads the copy back and checks that it decodes to the
 * same bytes, and only then deletes the version or replaces the receipt with its compacted form.
 * The archive write and the live change are separate transactions on separate databases. The live
 * change is guarded by the exact archived text, so a record rewritten in between is left alone.
 * Every change raises its store's generation.
 */
#include "store/history_maintenance.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "base/sha256.h"
#include "store/commit.h"
#include "store/gzip_codec.h"
#include "store/history_archive.h"
#include "store/history_json.h"
#include "store/history_maintenance_queries.h"
#include "store/record_queries.h"
#include "store/sqlite_connection.h"
#include "store/store_checks.h"
#include "store/wall_clock.h"

namespace store {
namespace {

// Deflate level 1 favours speed over size.
constexpr int kCompressionLevel = 1;

// An existing row is kept. The read-back then checks that older copy against the live text, and a
// mismatch ends the step with AssetIntegrity.
constexpr std::string_view kArchiveInsert =
    "INSERT INTO archived(account,store,key,workspace,revision,created,source,cloud,raw_bytes,sha256,data) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11) ON CONFLICT(account,store,key) DO NOTHING";
constexpr std::string_view kArchiveReadBack =
    "SELECT data,raw_bytes,sha256 FROM archived WHERE account=?1 AND store=?2 AND key=?3";
// The value=?4 guard deletes only when the live text still equals the text that was archived.
constexpr std::string_view kDeleteVersion =
    "DELETE FROM records WHERE account=?1 AND store=?2 AND key=?3 AND value=?4";
constexpr std::string_view kCompactReceipt =
    "UPDATE records SET value=?5 WHERE account=?1 AND store=?2 AND key=?3 AND value=?4";
// A store with no generation row starts at 1; otherwise its generation goes up by one.
constexpr std::string_view kRaiseGeneration =
    "INSERT INTO generations(account,store,generation) VALUES(?1,?2,1) ON CONFLICT(account,store) DO UPDATE SET "
    "generation=generation+1";

// One chosen record: store "receipts" or "versions", and its key.
struct Candidate {
  std::string store;
  std::string key;
};

// A workspace's id and its current revision; the version at that revision is never a candidate.
struct Workspace {
  std::string id;
  std::int64_t revision;
};

// Counts only records whose live row actually changed.
struct Totals {
  std::uint64_t processed = 0;
  std::uint64_t raw_bytes = 0;
  std::uint64_t compressed_bytes = 0;
};

// Appends every row the query returns under store "receipts", with no cap here; find_candidates
// checks the count afterwards.
StoreResult<void> add_receipt_candidates(Connection& db, std::string_view account, std::vector<Candidate>& out) {
  auto query = db.prepare(kReceiptCandidatesQuery, {account});
  if (!query) return std::unexpected(map_database_error(query.error()));
  for (;;) {
    auto row = query->step();
    if (!row) return std::unexpected(map_database_error(row.error()));
    if (!*row) return {};
    auto key = query->text(0);
    if (!key) return std::unexpected(map_database_error(key.error()));
    out.push_back(Candidate{"receipts", std::string(*key)});
  }
}

// Workspaces whose history must not move: pending outbox records, unresolved
// conflicts, and spaces in the library's trash.
StoreResult<std::unordered_set<std::string>> workspaces_to_skip(Connection& db, std::string_view account) {
  std::unordered_set<std::string> skip;
  auto busy = db.prepare(kBusyWorkspacesQuery, {account});
  if (!busy) return std::unexpected(map_database_error(busy.error()));
  for (;;) {
    auto row = busy->step();
    if (!row) return std::unexpected(map_database_error(row.error()));
    if (!*row) break;
    auto id = busy->optional_text(0);
    if (!id) return std::unexpected(map_database_error(id.error()));
    // A row with a null workspace id adds nothing.
    if (*id) skip.emplace(**id);
  }

  // The library record's key is the JSON text of the list [account, "__library__"].
  const std::string_view library_parts[] = {account, "__library__"};
  const std::string library_key = string_list_to_json_text(library_parts);
  auto library_query = db.prepare(kLibraryQuery, {account, library_key});
  if (!library_query) return std::unexpected(map_database_error(library_query.error()));
  auto library_text = single_text(*library_query);
  if (!library_text) return std::unexpected(map_database_error(library_text.error()));
  // With no library record, only the busy workspaces are skipped.
  if (!*library_text) return skip;
  auto library = record_text_to_value(**library_text);
  if (!library) return std::unexpected(library.error());
  const auto* state = library->is_object() ? library->as_object().if_contains("state") : nullptr;
  const auto* spaces = state != nullptr && state->is_object() ? state->as_object().if_contains("spaces") : nullptr;
  // A library without a "spaces" array under "state" adds nothing.
  if (spaces == nullptr || !spaces->is_array()) return skip;
  for (const auto& space : spaces->as_array()) {
    const auto trashed_at = integer_member(space, "trashedAt");
    const auto id = string_member(space, "id");
    // A space counts as trashed only when "trashedAt" is an integer above 0 and it has a string
    // "id"; 0, a float or an absent member leaves it in place.
    if (trashed_at && *trashed_at > 0 && id) skip.emplace(*id);
  }
  return skip;
}

StoreResult<std::vector<Workspace>> list_workspaces(Connection& db, std::string_view account) {
  auto query = db.prepare(kWorkspacesQuery, {account});
  // Unlike the other readers, every database error here becomes StorageFailed.
  if (!query) return std::unexpected(StoreError::StorageFailed);
  std::vector<Workspace> workspaces;
  for (;;) {
    auto row = query->step();
    if (!row) return std::unexpected(StoreError::StorageFailed);
    if (!*row) return workspaces;
    auto id = query->text(0);
    auto revision = query->int64(1);
    if (!id || !revision) return std::unexpected(StoreError::StorageFailed);
    workspaces.push_back(Workspace{std::string(*id), *revision});
  }
}

// Scans one workspace's versions, newest first, adding candidates until the
// list is full. Kept: the 100 newest, the current revision, and beyond the
// 100 the newest version of each day of the recent window.
StoreResult<void> add_version_candidates(Connection& db, std::string_view account, const Workspace& workspace,
                                         std::int64_t recent_bound, std::vector<Candidate>& out) {
  auto query = db.prepare(kWorkspaceVersionsQuery, {account, workspace.id});
  if (!query) return std::unexpected(map_database_error(query.error()));
  std::unordered_set<std::int64_t> days;
  // position counts every row from 0, newest first, candidates or not, and the scan stops once the
  // shared list is full.
  for (std::int64_t position = 0; out.size() < kCandidatesPerStep; ++position) {
    auto row = query->step();
    if (!row) return std::unexpected(map_database_error(row.error()));
    if (!*row) break;
    auto key = query->text(0);
    if (!key) return std::unexpected(map_database_error(key.error()));
    auto created = query->int64(1);
    if (!created) return std::unexpected(map_database_error(created.error()));
    auto revision = query->int64(2);
    if (!revision) return std::unexpected(map_database_error(revision.error()));

    // Rows before position kVersionsKept and the row at the workspace's current revision never go;
    // older than recent_bound, every other row goes.
    bool candidate = position >= kVersionsKept && *revision != workspace.revision;
    if (*created >= recent_bound) {
      // A recent version goes only when a newer one of the same day stays.
      const bool day_seen = !days.insert(*created / kDayMs).second;
      candidate = candidate && day_seen;
    }
    if (candidate) out.push_back(Candidate{"versions", std::string(*key)});
  }
  return {};
}

StoreResult<std::vector<Candidate>> find_candidates(Connection& db, std::string_view account) {
  std::vector<Candidate> candidates;
  if (auto found = add_receipt_candidates(db, account, candidates); !found) return std::unexpected(found.error());
  // Receipts alone can fill the step, and then no workspace is scanned.
  if (candidates.size() >= kCandidatesPerStep) return candidates;

  auto skip = workspaces_to_skip(db, account);
  if (!skip) return std::unexpected(skip.error());
  auto workspaces = list_workspaces(db, account);
  if (!workspaces) return std::unexpected(workspaces.error());
  auto now = wall_clock_millis();
  if (!now) return std::unexpected(now.error());
  // Example: now 1,000,000 and a window of 400,000 make every row created at or after 600,000
  // recent.
  const std::int64_t recent_bound = static_cast<std::int64_t>(*now) - kRecentWindowMs;
  for (const Workspace& workspace : *workspaces) {
    if (candidates.size() >= kCandidatesPerStep) break;
    if (skip->contains(workspace.id)) continue;
    if (auto found = add_version_candidates(db, account, workspace, recent_bound, candidates); !found) {
      return std::unexpected(found.error());
    }
  }
  return candidates;
}

// Copies the live text into the archive (an existing row is kept) and reads
// the archived copy back; it must decode to the live text exactly. Returns
// the archived data's length.
StoreResult<std::uint64_t> archive_and_verify(Connection& archive, std::string_view account,
                                              const Candidate& candidate, const std::string& text,
                                              const base::json::value& record) {
  const std::string digest = base::sha256_hex(text);
  auto data = gzip_compress(text, kCompressionLevel);
  // A codec failure carries no OS error number.
  if (!data) return std::unexpected(map_io_error(0));

  const auto source = string_member(record, "source");
  {
    // An immediate transaction takes the archive's write lock at its start.
    auto transaction = Transaction::begin(archive, TransactionKind::kImmediate);
    if (!transaction) return std::unexpected(map_database_error(transaction.error()));
    // A missing workspaceId, localRevision or createdAt is stored as "" or 0.
    auto insert = archive.prepare(
        kArchiveInsert,
        {account, candidate.store, candidate.key, string_member(record, "workspaceId").value_or(""),
         integer_member(record, "localRevision").value_or(0), integer_member(record, "createdAt").value_or(0),
         source, integer_member(record, "cloudRevision"), std::uint64_t{text.size()}, digest, Blob{*data}});
    if (!insert) return std::unexpected(map_database_error(insert.error()));
    if (auto done = insert->execute(); !done) return std::unexpected(map_database_error(done.error()));
    if (auto committed = transaction->commit(); !committed) {
      return std::unexpected(map_database_error(committed.error()));
    }
  }

  // The read-back runs after the commit and reads whatever row is stored under the key, which may
  // be one an earlier step inserted.
  auto read_back = archive.prepare(kArchiveReadBack, {account, candidate.store, candidate.key});
  if (!read_back) return std::unexpected(map_database_error(read_back.error()));
  auto row = read_back->step();
  if (!row) return std::unexpected(map_database_error(row.error()));
  if (!*row) return std::unexpected(StoreError::StorageFailed);
  auto archived = archived_row(*read_back);
  if (!archived) return std::unexpected(map_database_error(archived.error()));
  auto restored = decode_archived_payload(archived->data, archived->raw_bytes, archived->sha256);
  if (!restored) return std::unexpected(restored.error());
  // The restored text must equal the live text byte for byte; otherwise the live record is not
  // touched.
  if (*restored != text) return std::unexpected(StoreError::AssetIntegrity);
  // Returns the stored compressed length, which is what the totals add up.
  return archived->data.size();
}

// Deletes the version or compacts the receipt, only while the live text is
// still the archived one. Returns whether it changed a row.
StoreResult<bool> retire_live_record(Connection& db, std::string_view account, const Candidate& candidate,
                                     const std::string& text, const base::json::value& record) {
  auto transaction = Transaction::begin(db, TransactionKind::kImmediate);
  if (!transaction) return std::unexpected(map_database_error(transaction.error()));
  // Starts as an error; each branch below replaces it.
  DbResult<Statement> change = std::unexpected(DbError{});
  if (candidate.store == "versions") {
    change = db.prepare(kDeleteVersion, {account, candidate.store, candidate.key, text});
  } else {
    auto reduced = compact_receipt(record);
    if (!reduced) return std::unexpected(reduced.error());
    change = db.prepare(kCompactReceipt,
                        {account, candidate.store, candidate.key, text, record_value_to_text(*reduced)});
  }
  if (!change) return std::unexpected(map_database_error(change.error()));
  auto changed = change->execute();
  if (!changed) return std::unexpected(map_database_error(changed.error()));
  // Zero rows changed means the live text was rewritten since it was read; then no generation is
  // raised.
  if (*changed > 0) {
    auto raise = db.prepare(kRaiseGeneration, {account, candidate.store});
    if (!raise) return std::unexpected(map_database_error(raise.error()));
    if (auto done = raise->execute(); !done) return std::unexpected(map_database_error(done.error()));
  }
  // Commits even when nothing changed, to close the transaction.
  if (auto committed = transaction->commit(); !committed) return std::unexpected(map_database_error(committed.error()));
  return *changed > 0;
}

}  // namespace

StoreResult<base::json::value> maintain_history(RecordStore& store, std::string_view account) {
  Connection& db = *store.connection;
  // kIndexBatch runs before any candidate query of the step.
  if (auto indexed = db.execute_batch(kIndexBatch); !indexed) return std::unexpected(map_database_error(indexed.error()));
  auto candidates = find_candidates(db, account);
  if (!candidates) return std::unexpected(candidates.error());
  // The archive is opened even when there are no candidates.
  auto archive = open_archive(store.assets);
  if (!archive) return std::unexpected(archive.error());

  Totals totals;
  for (const Candidate& candidate : *candidates) {
    // Each candidate is read again, since the list was built from earlier queries.
    auto live = read_record_text(db, account, candidate.store, candidate.key);
    if (!live) return std::unexpected(map_database_error(live.error()));
    if (!*live) continue;  // gone since it was chosen
    const std::string& text = **live;
    // One oversized record ends the whole step rather than being skipped.
    if (text.size() > kMaxArchivedTextBytes) return std::unexpected(StoreError::ReadTooLarge);
    auto record = record_text_to_value(text);
    if (!record) return std::unexpected(record.error());

    // The archive copy is verified before the live change. A failure in either ends the step, and
    // records retired before it stay retired, each in its own transaction.
    auto compressed = archive_and_verify(**archive, account, candidate, text, *record);
    if (!compressed) return std::unexpected(compressed.error());
    auto retired = retire_live_record(db, account, candidate, text, *record);
    if (!retired) return std::unexpected(retired.error());
    if (*retired) {
      ++totals.processed;
      totals.raw_bytes += text.size();
      totals.compressed_bytes += *compressed;
    }
  }

  auto finished = wall_clock_millis();
  if (!finished) return std::unexpected(finished.error());
  base::json::object result;
  result.emplace("processed", totals.processed);
  // "done" is true only when the step found fewer candidates than its limit; a full step reports
  // false even if nothing more remains.
  result.emplace("done", candidates->size() < kCandidatesPerStep);
  result.emplace("rawBytes", totals.raw_bytes);
  result.emplace("compressedBytes", totals.compressed_bytes);
  result.emplace("createdAt", *finished);
  return result;
}

}  // namespace store
