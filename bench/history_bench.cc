// Version history: one maintenance step over 32 records of 1 MiB each, a
// page of 100 versions merged from 10,000 live and 10,000 archived ones, and
// how an idle step (nothing to archive) scales with data it has no work on.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/sha256.h"
#include "store/commit.h"
#include "store/gzip_codec.h"
#include "store/history.h"
#include "store/history_archive.h"
#include "store/record_store.h"
#include "store_bench_support.h"
#include "store/sqlite_connection.h"

namespace {

using bench::kAccount;
using bench::key_of;
using bench::TempStore;

base::json::object version(const std::string& id, std::int64_t created, std::int64_t revision, std::string payload) {
  return base::json::object{{"accountId", kAccount}, {"key", key_of(id)},     {"workspaceId", "ws"},
                            {"createdAt", created},  {"localRevision", revision}, {"source", "local"},
                            {"cloudRevision", nullptr}, {"document", std::move(payload)}};
}

std::uint64_t generation_of(store::RecordStore& s, const char* name) {
  auto query = s.connection->prepare("SELECT coalesce(max(generation),0) FROM generations WHERE store=?1", {name});
  if (!query || !query->step().value_or(false)) std::abort();
  return static_cast<std::uint64_t>(*query->int64(0));
}

void put(store::RecordStore& s, const char* name, std::vector<store::Mutation> changes) {
  if (!store::commit_changes(s, kAccount, {{name, generation_of(s, name)}}, std::move(changes))) std::abort();
}

// Text that compresses about as well as a real document: words from a
// small vocabulary in a pseudo-random order.
std::string document_text(std::size_t bytes, std::uint32_t seed) {
  static const char* words[] = {"scene ", "camera ", "light ", "frame ", "cut ", "title ", "music ", "fade ",
                                "shot ", "voice ", "clip ", "track "};
  std::string text;
  text.reserve(bytes + 16);
  while (text.size() < bytes) {
    seed = seed * 1664525u + 1013904223u;
    text += words[(seed >> 24) % 12];
    if ((seed & 0xff) == 0) text += std::to_string(seed);
  }
  text.resize(bytes);
  return text;
}

void BM_MaintenanceStep32x1MiB(benchmark::State& state) {
  TempStore temp;
  store::RecordStore& s = temp.store();
  put(s, "workspaces", {store::Mutation{"workspaces", key_of("ws"), "put",
                                        base::json::object{{"accountId", kAccount}, {"key", key_of("ws")},
                                                           {"workspaceId", "ws"}, {"localRevision", -1}}}});
  // The 100 newest versions, which every step keeps.
  std::vector<store::Mutation> kept;
  for (int i = 0; i < 100; ++i) {
    const std::string id = bench::numbered("kept", i);
    kept.push_back(store::Mutation{"versions", key_of(id), "put", version(id, 2'000'000 + i, i, "small")});
  }
  put(s, "versions", std::move(kept));

  std::int64_t older = 1'000'000;
  std::uint64_t raw = 0;
  int batch = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // 32 older versions of 1 MiB each for this step to archive.
    std::vector<store::Mutation> old;
    for (int i = 0; i < 32; ++i) {
      const std::string id = bench::numbered("old", batch) + bench::numbered("-", i);
      old.push_back(store::Mutation{"versions", key_of(id), "put",
                                    version(id, --older, 1000 + i, document_text(1 << 20, batch * 32 + i))});
    }
    ++batch;
    put(s, "versions", std::move(old));
    state.ResumeTiming();

    auto step = store::run_history_action(s, kAccount, "maintain", nullptr);
    if (!step || step->at("processed") != 32) std::abort();
    raw += step->at("rawBytes").to_number<std::uint64_t>();
    state.counters["compressed_ratio"] =
        step->at("compressedBytes").to_number<double>() / step->at("rawBytes").to_number<double>();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(raw));
}
BENCHMARK(BM_MaintenanceStep32x1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// 10,000 live and 10,000 archived versions of one workspace, interleaved in
// time; a page of 100 from the top and from the middle.
void BM_Page100(benchmark::State& state) {
  TempStore temp;
  store::RecordStore& s = temp.store();
  std::vector<store::Mutation> live;
  for (int i = 0; i < 10'000; ++i) {
    const std::string id = bench::numbered("live", i);
    live.push_back(store::Mutation{"versions", key_of(id), "put", version(id, 2 * i, i, "payload")});
  }
  put(s, "versions", std::move(live));
  // A pending outbox record keeps maintenance away from the workspace; the
  // step still makes the indexes the page relies on.
  put(s, "outbox", {store::Mutation{"outbox", key_of("o"), "put",
                                    base::json::object{{"accountId", kAccount}, {"key", key_of("o")},
                                                       {"workspaceId", "ws"}}}});
  if (!store::run_history_action(s, kAccount, "maintain", nullptr)) std::abort();

  auto archive = store::open_archive(s.assets);
  if (!(*archive)->execute_batch("BEGIN")) std::abort();
  const std::string text = R"({"archived":true})";
  const auto data = *store::gzip_compress(text, 1);
  for (int i = 0; i < 10'000; ++i) {
    auto insert = (*archive)->prepare(
        "INSERT INTO archived VALUES(?1,'versions',?2,'ws',?3,?4,'local',NULL,?5,?6,?7)",
        {kAccount, key_of(bench::numbered("archived", i)), std::int64_t{i}, std::int64_t{2 * i + 1},
         std::uint64_t{text.size()}, base::sha256_hex(text), store::Blob{data}});
    if (!insert || !insert->execute()) std::abort();
  }
  if (!(*archive)->execute_batch("COMMIT")) std::abort();

  base::json::object options{{"workspaceId", "ws"}, {"limit", 100}};
  if (state.range(0) != 0) {
    options["before"] = base::json::object{{"createdAt", 10'000}, {"localRevision", 5'000}, {"key", key_of("live5000")}};
  }
  for (auto _ : state) {
    auto reader = store::open_read_only_store(s);
    auto page = store::run_history_action(*reader, kAccount, "page", options);
    if (!page || page->at("rows").as_array().size() != 100) std::abort();
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_Page100)->ArgName("middle")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// An idle step over a store that holds `filler` rows the step has no work on,
// beside a fixed workload it does read: a workspace with its 100 kept
// versions, a pending outbox record and a resolved conflict.
enum class Filler {
  kUnrelatedRecords,   // records of the account in stores the step never reads
  kCompactedReceipts,  // receipts whose result state was archived already
};

void fill_idle_store(store::RecordStore& s, Filler filler, int rows) {
  put(s, "workspaces", {store::Mutation{"workspaces", key_of("ws"), "put",
                                        base::json::object{{"accountId", kAccount}, {"key", key_of("ws")},
                                                           {"workspaceId", "ws"}, {"localRevision", 0}}}});
  std::vector<store::Mutation> kept;
  for (int i = 0; i < 100; ++i) {
    const std::string id = bench::numbered("kept", i);
    kept.push_back(store::Mutation{"versions", key_of(id), "put", version(id, 1'000'000 + i, i, "small")});
  }
  put(s, "versions", std::move(kept));
  put(s, "outbox", {store::Mutation{"outbox", key_of("o"), "put",
                                    base::json::object{{"accountId", kAccount}, {"key", key_of("o")},
                                                       {"workspaceId", "busy"}}}});
  put(s, "conflicts", {store::Mutation{"conflicts", key_of("c"), "put",
                                       base::json::object{{"accountId", kAccount}, {"key", key_of("c")},
                                                          {"workspaceId", "ws"}, {"resolvedAt", 5}}}});

  // Written straight into the table: a million commits of the real path
  // would only slow the setup down.
  store::Connection& db = *s.connection;
  if (!db.execute_batch("BEGIN")) std::abort();
  auto insert = db.prepare("INSERT INTO records(account,store,key,value) VALUES(?1,?2,?3,?4)");
  if (!insert) std::abort();
  static const char* const kUnrelatedStores[] = {"ai", "backups", "cache", "migration"};
  const std::string digest = base::sha256_hex("state");
  for (int i = 0; i < rows; ++i) {
    const std::string key = key_of(bench::numbered("f", i));
    const bool receipt = filler == Filler::kCompactedReceipts;
    const char* store_name = receipt ? "receipts" : kUnrelatedStores[i % 4];
    const std::string value =
        receipt ? base::json::write_compact(base::json::object{
                      {"key", key}, {"status", "done"}, {"resultStateSha256", digest}})
                : base::json::write_compact(base::json::object{
                      {"key", key}, {"workspaceId", bench::numbered("ws", i % 50)}, {"n", i}});
    if (!insert->bind({kAccount, store_name, key, value}) || !insert->execute()) std::abort();
  }
  if (!db.execute_batch("COMMIT")) std::abort();
  // The first step makes the maintenance indexes; later ones find them.
  auto first = store::run_history_action(s, kAccount, "maintain", nullptr);
  if (!first || first->at("processed") != 0) std::abort();
}

double step_millis(store::RecordStore& s) {
  const auto start = std::chrono::steady_clock::now();
  auto step = store::run_history_action(s, kAccount, "maintain", nullptr);
  const auto stop = std::chrono::steady_clock::now();
  if (!step || step->at("processed") != 0 || !step->at("done").as_bool()) std::abort();
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// range(0): the filler kind; range(1) and range(2): its small and large row
// counts. Steps on the two stores alternate, so both see the same machine;
// the counters are the medians and their ratio.
void BM_IdleStepScaling(benchmark::State& state) {
  const auto filler = static_cast<Filler>(state.range(0));
  TempStore small;
  TempStore large;
  fill_idle_store(small.store(), filler, static_cast<int>(state.range(1)));
  fill_idle_store(large.store(), filler, static_cast<int>(state.range(2)));
  std::vector<double> small_ms;
  std::vector<double> large_ms;
  for (auto _ : state) {
    small_ms.push_back(step_millis(small.store()));
    large_ms.push_back(step_millis(large.store()));
  }
  const double small_median = median(small_ms);
  const double large_median = median(large_ms);
  state.counters["small_ms"] = small_median;
  state.counters["large_ms"] = large_median;
  state.counters["large_over_small"] = large_median / small_median;
}
BENCHMARK(BM_IdleStepScaling)
    ->ArgNames({"filler", "small", "large"})
    ->Args({static_cast<int>(Filler::kUnrelatedRecords), 1'000, 1'000'000})
    ->Args({static_cast<int>(Filler::kCompactedReceipts), 1'000, 100'000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40);

}  // namespace
