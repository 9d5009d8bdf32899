// A 200 MiB export in 1 MiB chunks through the command bodies: Base64
// decoding, two digests per chunk (side by side), the write, then the
// finish's flush, re-read with a second digest and rename. Each chunk
// arrives as a page's call would, already parsed; its id and offset are set
// before the call.
//
// Sha256ThreePasses measures the bound: every byte is hashed three times
// (the chunk's own check, the running digest, the re-read). The export
// measures the bound again before each of its runs, so that each ratio
// compares two figures taken moments apart on a shared machine; the counters
// are the medians over the runs, "ratio_to_bound" the export's throughput
// over the bound's.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/sha256.h"
#include "export/export_commands.h"
#include "export/export_state.h"
#include "framework/testing/harness.h"

namespace {

constexpr std::size_t kChunk = 1'048'576;
constexpr std::size_t kChunks = 200;
constexpr std::uint64_t kTotal = kChunk * kChunks;

std::vector<std::uint8_t> chunk_bytes() {
  std::vector<std::uint8_t> bytes(kChunk);
  std::uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

framework::Invocation invocation(std::string command, base::json::object args) {
  framework::Invocation call;
  call.command = std::move(command);
  call.caller = {"main", "main", "app://localhost/index.html"};
  call.payload = base::json::value(std::move(args));
  return call;
}

// The three hash passes of one export over its bytes.
void hash_three_passes(const std::vector<std::uint8_t>& bytes) {
  base::Sha256 running, reread;
  for (std::size_t i = 0; i < kChunks; ++i) {
    benchmark::DoNotOptimize(base::sha256(bytes));
    running.update(bytes);
  }
  for (std::size_t i = 0; i < kChunks; ++i) reread.update(bytes);
  benchmark::DoNotOptimize(running.finish());
  benchmark::DoNotOptimize(reread.finish());
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void Sha256ThreePasses(benchmark::State& state) {
  const auto bytes = chunk_bytes();
  for (auto _ : state) hash_three_passes(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void ExportThroughCommands(benchmark::State& state) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "zor-export-bench";
  if (const char* dir = std::getenv("ZOR_BENCH_DIR")) folder = dir;
  std::filesystem::create_directories(folder);
  const std::filesystem::path destination = folder / "export.bin";

  framework::AppBuilder builder;
  builder.setup([](framework::App& app) -> std::expected<void, std::string> {
    app.manage(std::make_shared<exports::ExportState>());
    return {};
  });
  framework::testing::Harness harness(std::move(builder), framework::testing::permissive_context({}));
  harness.ready();
  framework::App& app = harness.app();

  const auto bytes = chunk_bytes();
  framework::Invocation append = invocation(
      "zor_export_append",
      base::json::object{
          {"id", ""}, {"offset", 0}, {"bytes", base::base64_encode(bytes)}, {"sha256", base::sha256_hex(bytes)}});
  auto& append_args = std::get<base::json::value>(append.payload).as_object();
  const auto no_open = [](const std::filesystem::path&) { return std::expected<void, std::string>(); };

  std::vector<double> bound_rates;
  std::vector<double> export_rates;
  std::vector<double> ratios;
  for (auto _ : state) {
    state.PauseTiming();
    auto start = std::chrono::steady_clock::now();
    hash_three_passes(bytes);
    bound_rates.push_back(static_cast<double>(kTotal) / seconds_since(start));
    state.ResumeTiming();

    start = std::chrono::steady_clock::now();
    harness.backend().scripted_dialogs().push_paths({destination.string()});
    framework::Reply ready = exports::zor_export_begin(
        app, invocation("zor_export_begin", base::json::object{{"name", "export.bin"}, {"total", kTotal}}));
    if (!ready) {
      state.SkipWithError(ready.error().c_str());
      return;
    }
    const std::string id(ready->at("id").as_string());
    append_args["id"] = id;
    for (std::size_t i = 0; i < kChunks; ++i) {
      append_args["offset"] = static_cast<std::uint64_t>(i * kChunk);
      framework::Reply written = exports::zor_export_append(app, append);
      if (!written) {
        state.SkipWithError(written.error().c_str());
        return;
      }
    }
    framework::Reply saved =
        exports::zor_export_finish(app, invocation("zor_export_finish", base::json::object{{"id", id}}), no_open);
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      return;
    }
    export_rates.push_back(static_cast<double>(kTotal) / seconds_since(start));
    ratios.push_back(export_rates.back() / bound_rates.back());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
  state.counters["export_MBps"] = median(export_rates) / 1e6;
  state.counters["bound_MBps"] = median(bound_rates) / 1e6;
  state.counters["ratio_to_bound"] = median(ratios);
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(Sha256ThreePasses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ExportThroughCommands)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
