// Shared vocabulary of the store tests: a temporary data folder with an open
// store, and short ways to write records, read them back and poke at the
// database directly.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/temp_dir.h"
#include "store/commit.h"
#include "store/record_store.h"
#include "store/snapshot.h"
#include "store/sqlite_connection.h"

namespace store::testing {

// A fresh folder, removed with everything in it.
using TempFolder = platform::testing::TempDir;

inline constexpr std::string_view kAccount = "acct-1";

// `prefix` followed by `n` in decimal. Built by appending: GCC 12 at -O3
// warns falsely (-Wrestrict) on a literal + std::string concatenation.
inline std::string numbered(std::string_view prefix, std::int64_t n) {
  std::string out(prefix);
  out.append(std::to_string(n));
  return out;
}

// The key text of `id` in `account`: ["account","id"].
inline std::string key_of(std::string_view id, std::string_view account = kAccount) {
  return base::json::write_compact(base::json::array{base::json::value(account), base::json::value(id)});
}

// A record of `account` under `key`, with extra members after the two
// required ones.
inline base::json::value record_of(const std::string& key, base::json::object extra = {},
                                   std::string_view account = kAccount) {
  base::json::object record;
  record.emplace("accountId", account);
  record.emplace("key", key);
  for (auto& member : extra) record.emplace(member.key(), std::move(member.value()));
  return record;
}

inline Mutation put(std::string store, std::string_view id, base::json::object extra = {}) {
  std::string key = key_of(id);
  return Mutation{std::move(store), key, "put", record_of(key, std::move(extra))};
}

inline Mutation erase(std::string store, std::string_view id) { return Mutation{std::move(store), key_of(id), "delete", {}}; }

inline base::json::value parse(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) throw std::runtime_error("bad JSON in test: " + parsed.error());
  return *parsed;
}

// The records of `store` in a snapshot's answer, read back.
inline base::json::array records_of(const SnapshotResult& snapshot, const std::string& store) {
  return parse(snapshot.text).at("records").at(store).as_array();
}

// A test with a store opened on a fresh data folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store(data_folder());
    ASSERT_TRUE(opened.has_value()) << store_error_name(opened.error());
    store_ = std::move(*opened);
  }

  [[nodiscard]] std::filesystem::path data_folder() const { return temp_.path() / "data"; }

  StoreResult<GenerationMap> commit(GenerationMap expected, std::vector<Mutation> changes,
                                    std::string_view account = kAccount) {
    return commit_changes(store_, account, expected, std::move(changes));
  }

  StoreResult<SnapshotResult> snapshot(std::vector<std::string> stores, std::optional<Selection> selection = {},
                                       std::optional<std::vector<std::string>> metadata = {},
                                       std::string_view account = kAccount) {
    auto reader = open_read_only_store(store_);
    if (!reader) return std::unexpected(reader.error());
    return read_snapshot(*reader, account, stores, selection, metadata);
  }

  // Runs SQL on the store's own connection, for setting up states the
  // commands never produce.
  void exec(const std::string& sql) {
    auto done = store_.connection->execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  std::int64_t count(const std::string& sql) {
    auto statement = store_.connection->prepare(sql);
    EXPECT_TRUE(statement.has_value());
    auto row = statement->step();
    EXPECT_TRUE(row.has_value() && *row);
    return *statement->int64(0);
  }

  TempFolder temp_;
  RecordStore store_;
};

}  // namespace store::testing
