// Media benchmarks: library listing speed, and (with ffmpeg installed) the
// tool runner's overhead and cancel latency and the proxy render.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "media/grants.h"
#include "media/listing.h"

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

}  // namespace

BENCHMARK_MAIN();
