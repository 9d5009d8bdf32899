// Media benchmarks: library listing speed, and (with ffmpeg installed) the
// tool runner's overhead and cancel latency and the proxy render.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/grants.h"
#include "media/listing.h"
#include "media/proxy.h"
#include "media/tool_runner.h"
#include "platform/path_search.h"
#include "platform/process.h"

namespace {

// A fresh folder under the temporary folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zor-media-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Listing a library of 2,000 files in 200 folders, warm cache (target: under
// 100 ms a listing).
void BM_ListLibrary(benchmark::State& state) {
  ScratchDir dir;
  const auto lib = dir.path() / "lib";
  for (int folder = 0; folder < 200; ++folder) {
    const auto sub = lib / ("folder-" + std::to_string(folder));
    std::filesystem::create_directories(sub);
    for (int file = 0; file < 10; ++file) std::ofstream(sub / ("clip-" + std::to_string(file) + ".mp4")) << "x";
  }
  auto media = media::load_account_media(dir.path() / "account");
  if (!media) std::abort();
  auto granted = media::register_grant(*media, lib, /*file=*/false, std::nullopt);
  if (!granted || granted->at("assets").as_array().size() != 2000) std::abort();
  const std::string id(granted->at("id").as_string());
  for (auto _ : state) {
    auto listing = media::list_library(*media, id);
    benchmark::DoNotOptimize(listing);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_ListLibrary)->Unit(benchmark::kMillisecond);

// The same quick program through the runner and through a bare spawn and
// blocking wait: the difference is the runner's overhead (log files, the
// exit check, reading the output).
void BM_RunnerTrue(benchmark::State& state) {
  ScratchDir dir;
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    auto out = media::run_media_tool("/bin/true", {}, dir.path(), cancel, 10);
    if (!out) std::abort();
  }
}
BENCHMARK(BM_RunnerTrue)->Unit(benchmark::kMillisecond);

void BM_BareSpawnTrue(benchmark::State& state) {
  for (auto _ : state) {
    auto child = platform::ChildProcess::spawn({.program = "/bin/true", .args = {}, .stdout_fd = -1, .stderr_fd = -1});
    if (!child || child->wait().value() != 0) std::abort();
  }
}
BENCHMARK(BM_BareSpawnTrue)->Unit(benchmark::kMillisecond);

// Time from setting the cancel flag to the runner's answer, the killed tool
// reaped.
void BM_CancelLatency(benchmark::State& state) {
  ScratchDir dir;
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    cancel = false;
    std::chrono::steady_clock::time_point answered;
    std::thread job([&] {
      auto out = media::run_media_tool("/bin/sleep", {"30"}, dir.path(), cancel, 60);
      answered = std::chrono::steady_clock::now();
      if (out) std::abort();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto flagged = std::chrono::steady_clock::now();
    cancel = true;
    job.join();
    state.SetIterationTime(std::chrono::duration<double>(answered - flagged).count());
  }
}
BENCHMARK(BM_CancelLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A proxy of a 10-second 1080p clip, through the job code and by hand with
// the same ffmpeg arguments.
struct Clip1080 {
  ScratchDir dir;
  std::filesystem::path clip;
  Clip1080() : clip(dir.path() / "lib" / "clip.mp4") {
    std::filesystem::create_directories(clip.parent_path());
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 "
                                "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + clip.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
  }
};

Clip1080& clip_1080() {
  static Clip1080 clip;
  return clip;
}

void BM_ProxyThroughTheJob(benchmark::State& state) {
  auto& source = clip_1080();
  auto media = media::load_account_media(source.dir.path() / "account");
  auto listing = media::register_grant(*media, source.clip, /*file=*/true, std::nullopt);
  if (!listing) std::abort();
  const std::string library(listing->at("id").as_string());
  const std::string asset(listing->at("assets").as_array()[0].at("id").as_string());
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    auto proxy = media::make_preview_proxy(*media, cancel, library, asset, 0, 10);
    if (!proxy) std::abort();
    state.PauseTiming();
    std::filesystem::remove(*proxy);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ProxyThroughTheJob)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProxyByHand(benchmark::State& state) {
  auto& source = clip_1080();
  const auto out = source.dir.path() / "by-hand.mp4";
  std::string command = "ffmpeg";
  for (const auto& arg : media::clip_render_args(source.clip, out, 0, 10, 1, /*proxy=*/true)) command += " '" + arg + "'";
  command += " </dev/null >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) std::abort();
  }
}
BENCHMARK(BM_ProxyByHand)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
