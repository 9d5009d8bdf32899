// Vocabulary of the history tests: versions of workspaces, receipts, and the
// history command run the way the command frame runs it.
#pragma once

#include <chrono>

#include "store/history.h"
#include "store/history_archive.h"
#include "store_test_support.h"

namespace store::testing {

// Wall-clock milliseconds since the Unix epoch, the same unit as kDay and Version::created, so a
// test can place a version at now_ms() - 3 * kDay.
inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One day in milliseconds: 24 × 60 × 60 × 1000 = 86,400,000.
inline constexpr std::int64_t kDay = 86'400'000;

struct Version {
  std::string id;
  std::string workspace;
  std::int64_t created;
  std::int64_t revision;
  // Members written over the standard fields by version_fields, so a test can add fields or
  // replace a default such as "source".
  base::json::object extra = {};
};

class HistoryTest : public StoreTest {
 protected:
  // Writes records through a real commit at the store's current generation.
  void put_records(const std::string& store, std::vector<Mutation> changes) {
    // commit is given the store's current generation; coalesce turns "no row yet" into 0, the
    // generation of a store never written.
    const auto generation = static_cast<std::uint64_t>(
        count("SELECT coalesce(max(generation),0) FROM generations WHERE account='" + std::string(kAccount) +
              "' AND store='" + store + "'"));
    auto raised = commit({{store, generation}}, std::move(changes));
    // An ASSERT inside a helper ends only the helper; the calling test goes on unless it checks
    // for a fatal failure.
    ASSERT_TRUE(raised.has_value()) << store_error_name(raised.error());
  }

  // Builds the stored fields of a version; for example, extra {{"source", "cloud"}} replaces
  // "local", and any other member is added beside the defaults.
  static base::json::object version_fields(const Version& v) {
    base::json::object fields{{"workspaceId", v.workspace},
                              {"createdAt", v.created},
                              {"localRevision", v.revision},
                              {"source", "local"},
                              {"cloudRevision", nullptr}};
    for (const auto& member : v.extra) fields[member.key()] = member.value();
    return fields;
  }

  void put_versions(const std::vector<Version>& versions) {
    std::vector<Mutation> changes;
    // All versions go into one commit, so the "versions" generation rises by one whatever the
    // count.
    for (const Version& v : versions) changes.push_back(put("versions", v.id, version_fields(v)));
    put_records("versions", std::move(changes));
  }

  void put_workspace(const std::string& workspace, std::int64_t current_revision) {
    put_records("workspaces", {put("workspaces", workspace, {{"workspaceId", workspace},
                                                             {"localRevision", current_revision}})});
  }

  // Runs an action as the command does: "maintain" on the read-write store,
  // every other action on a fresh read-only handle.
  StoreResult<base::json::value> history(std::string_view action, base::json::value options = base::json::object{},
                                         std::string_view account = kAccount) {
    // "maintain" writes, so it needs the read-write store; every other action must succeed on a
    // handle that refuses writes.
    if (action == "maintain") return run_history_action(store_, account, action, std::move(options));
    auto reader = open_read_only_store(store_);
    if (!reader) return std::unexpected(reader.error());
    return run_history_action(*reader, account, action, std::move(options));
  }

  std::string history_text(std::string_view action, base::json::value options = base::json::object{}) {
    auto result = history(action, std::move(options));
    // Errors become "error: " plus the store error code, for example "error: invalid_store", so
    // one string comparison covers both outcomes.
    return result ? base::json::write_compact(*result) : "error: " + std::string(store_error_code(result.error()));
  }

  std::int64_t live_count(const std::string& store) {
    return count("SELECT count(*) FROM records WHERE store='" + store + "'");
  }

  std::int64_t archived_count(const std::string& store) {
    auto archive = open_archive(store_.assets);
    EXPECT_TRUE(archive.has_value());
    auto statement = (*archive)->prepare("SELECT count(*) FROM archived WHERE store=?1", {store});
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(statement->step().value());
    return *statement->int64(0);
  }
};

}  // namespace store::testing
