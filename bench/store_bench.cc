// Record store throughput and latency on a real database in a temporary
// folder: snapshot of 32 MiB of record text (next to a bare SQLite read of
// the same rows), one-change and 1,000-change
// commits (next to a bare fsync on the same disk), and a 50 MiB asset written
// and read back.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "store/assets.h"
#include "store/commit.h"
#include "store/record_store.h"
#include "store_bench_support.h"
#include "store/snapshot.h"

namespace {

using bench::kAccount;
using bench::key_of;
using bench::TempStore;

// A record shaped like the page's: a few scalar members and a list of small
// objects with text, about `approx_bytes` long when written compactly.
base::json::value record_of(const std::string& id, std::size_t approx_bytes) {
  base::json::object record{{"accountId", kAccount}, {"key", key_of(id)}, {"title", "Record " + id},
                            {"createdAt", 1700000000000}, {"score", 0.75}, {"done", false}};
  base::json::array items;
  std::size_t size = 120;
  for (int i = 0; size < approx_bytes; ++i) {
    items.push_back(base::json::object{{"id", i}, {"text", "item text with some words \u00e4 " + std::to_string(i)},
                                       {"weight", i * 0.5}, {"tags", base::json::array{"a", "b"}}});
    size += 80;
  }
  record.emplace("items", std::move(items));
  return record;
}

std::uint64_t fill_cache(store::RecordStore& s, std::size_t record_bytes, std::uint64_t total_bytes) {
  std::vector<store::Mutation> changes;
  std::uint64_t written = 0;
  for (int i = 0; written + record_bytes < total_bytes; ++i) {
    const std::string id = bench::numbered("r", i);
    base::json::value value = record_of(id, record_bytes);
    written += base::json::write_compact(value).size();
    changes.push_back(store::Mutation{"cache", key_of(id), "put", std::move(value)});
  }
  if (!store::commit_changes(s, kAccount, {{"cache", 0}}, std::move(changes))) std::abort();
  return written;
}

// The snapshot command's whole work: a read-only handle, the reads and the
// compact answer text the page receives. Records of about `range(0)` bytes.
void BM_Snapshot32MiB(benchmark::State& state) {
  TempStore temp;
  const std::uint64_t total = fill_cache(temp.store(), static_cast<std::size_t>(state.range(0)), 32u << 20);
  for (auto _ : state) {
    auto reader = store::open_read_only_store(temp.store());
    auto snapshot = store::read_snapshot(*reader, kAccount, {"cache"}, {}, {});
    if (!snapshot) std::abort();
    benchmark::DoNotOptimize(snapshot->text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total) * state.iterations());
}
BENCHMARK(BM_Snapshot32MiB)->ArgName("record_bytes")->Arg(1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick for the snapshot: the same rows read from SQLite in one
// read transaction and only looked at, with no answer built.
void BM_RawRead32MiB(benchmark::State& state) {
  TempStore temp;
  const std::uint64_t total = fill_cache(temp.store(), static_cast<std::size_t>(state.range(0)), 32u << 20);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((temp.folder() / "zor.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT value FROM records WHERE account=?1 AND store=?2 ORDER BY key", -1, &query, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    sqlite3_bind_text(query, 1, kAccount.data(), static_cast<int>(kAccount.size()), SQLITE_STATIC);
    sqlite3_bind_text(query, 2, "cache", 5, SQLITE_STATIC);
    std::uint64_t seen = 0;
    while (sqlite3_step(query) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(query, 0);
      seen += static_cast<std::uint64_t>(sqlite3_column_bytes(query, 0)) + text[0];
    }
    sqlite3_reset(query);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(seen);
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  state.SetBytesProcessed(static_cast<std::int64_t>(total) * state.iterations());
}
BENCHMARK(BM_RawRead32MiB)->ArgName("record_bytes")->Arg(1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void commit_batches(benchmark::State& state, int changes_per_commit) {
  TempStore temp;
  std::uint64_t generation = 0;
  for (auto _ : state) {
    std::vector<store::Mutation> changes;
    for (int i = 0; i < changes_per_commit; ++i) {
      const std::string id = bench::numbered("c", i);
      changes.push_back(store::Mutation{"outbox", key_of(id), "put", record_of(id, 512)});
    }
    if (!store::commit_changes(temp.store(), kAccount, {{"outbox", generation}}, std::move(changes))) std::abort();
    ++generation;
  }
}

void BM_CommitOneChange(benchmark::State& state) { commit_batches(state, 1); }
BENCHMARK(BM_CommitOneChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Commit1000Changes(benchmark::State& state) { commit_batches(state, 1000); }
BENCHMARK(BM_Commit1000Changes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick for commit latency: `state.range(0)` fsyncs of a 4 KiB
// append on the same disk.
void BM_BareFsync(benchmark::State& state) {
  TempStore temp;
  const int fd = ::open((temp.folder() / "fsync-probe").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const std::string block(4096, 'x');
  for (auto _ : state) {
    for (int i = 0; i < state.range(0); ++i) {
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
      ::fsync(fd);
    }
  }
  ::close(fd);
}
BENCHMARK(BM_BareFsync)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The write command's work for a 50 MiB content: Base64 decoding, hashing,
// the durable file write and the registration. Each iteration writes new
// content.
void BM_WriteAsset50MiB(benchmark::State& state) {
  TempStore temp;
  std::vector<std::uint8_t> content(store::kMaxAssetBytes);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  std::uint32_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    std::memcpy(content.data(), &round, sizeof round);
    const std::string text = base::base64_encode(content);
    state.ResumeTiming();
    auto decoded = base::base64_decode(text);
    auto blob = store::store_asset_bytes(temp.store(), kAccount, *decoded, "video/mp4");
    if (!blob) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(content.size()) * state.iterations());
}
BENCHMARK(BM_WriteAsset50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The read command's work: lookup, verified read and Base64 encoding.
void BM_ReadAsset50MiB(benchmark::State& state) {
  TempStore temp;
  std::vector<std::uint8_t> content(store::kMaxAssetBytes, 0x5a);
  auto blob = store::store_asset_bytes(temp.store(), kAccount, content, "video/mp4");
  const std::string key = key_of("asset");
  base::json::value record{{"accountId", kAccount}, {"key", key}, {"blob", store::native_blob_to_json(*blob)}};
  if (!store::commit_changes(temp.store(), kAccount, {{"assets", 0}},
                             {store::Mutation{"assets", key, "put", std::move(record)}})) {
    std::abort();
  }
  for (auto _ : state) {
    auto read = store::read_asset(temp.store(), kAccount, key);
    if (!read) std::abort();
    std::string text = base::base64_encode(*read);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(content.size()) * state.iterations());
}
BENCHMARK(BM_ReadAsset50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
