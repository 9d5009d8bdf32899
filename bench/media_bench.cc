// Media benchmarks: library listing speed, and (with ffmpeg installed) the
// tool runner's overhead and cancel latency, the proxy render, and the probe
// of hour-long recordings that name no duration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/grants.h"
#include "media/listing.h"
#include "media/probe.h"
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

// Hour-long recordings as a browser's recorder leaves them: written to a
// pipe, so they name no duration and carry no index. Made once a run from a
// 10-second piece copied 360 times over: VP9 in WebM, and H.264 in
// Matroska.
enum class Hour { webm, mkv };

struct HourRecordings {
  ScratchDir dir;
  std::filesystem::path webm;
  std::filesystem::path mkv;
  HourRecordings() : webm(dir.path() / "lib" / "long.webm"), mkv(dir.path() / "lib" / "long.mkv") {
    std::filesystem::create_directories(webm.parent_path());
    const auto quoted = [](const std::filesystem::path& path) {
      std::string text(1, '\'');
      text += path.string();
      text += '\'';
      return text;
    };
    const std::string piece = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=30:duration=10 ";
    const std::string hour = "ffmpeg -nostdin -v error -stream_loop 359 -i ";
    const std::string commands[] = {
        piece + "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 200k -g 60 " + quoted(dir.path() / "piece.webm"),
        hour + quoted(dir.path() / "piece.webm") + " -map_metadata -1 -c copy -f webm - | cat > " + quoted(webm),
        piece + "-c:v libx264 -preset veryfast -g 60 " + quoted(dir.path() / "piece.mkv"),
        hour + quoted(dir.path() / "piece.mkv") + " -map_metadata -1 -c copy -f matroska - | cat > " + quoted(mkv),
    };
    for (const auto& command : commands) {
      if (std::system(command.c_str()) != 0) std::abort();
    }
    // The shell reports only the last command of a pipeline.
    for (const auto& file : {webm, mkv}) {
      if (std::filesystem::file_size(file) < 1'000'000) std::abort();
    }
  }
  [[nodiscard]] const std::filesystem::path& file(Hour kind) const { return kind == Hour::webm ? webm : mkv; }
};

HourRecordings& hour_recordings() {
  static HourRecordings recordings;
  return recordings;
}

const std::filesystem::path& ffprobe_program() {
  static const std::filesystem::path program = [] {
    auto found = platform::find_program_on_path("ffprobe");
    if (!found) std::abort();
    return *found;
  }();
  return program;
}

// Runs ffprobe with `args` as the program's own tools are started, its
// output thrown away; false unless it ends with 0.
bool run_bare_ffprobe(std::vector<std::string> args) {
  auto child = platform::ChildProcess::spawn(
      {.program = ffprobe_program(), .args = std::move(args), .stdout_fd = -1, .stderr_fd = -1});
  return child && child->wait() == 0;
}

// The floor of measuring a recording by its packets: one pass listing the
// time of every video packet of the file.
bool bare_packet_pass(const std::filesystem::path& file) {
  return run_bare_ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,duration_time",
                           "-of", "csv=p=0", file.string()});
}

// The cost of opening the file at all: its header, asking for the duration
// it does not name.
bool bare_open(const std::filesystem::path& file) {
  return run_bare_ffprobe({"-v", "error", "-show_entries", "format=duration", file.string()});
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// probe_source() on a recording of an hour that names no duration. Each
// iteration also runs the two bare ffprobe runs below, untimed, so that the
// counters are ratios to anchors measured beside it, in the same run:
//   x_packet_pass  the probe's time / one bare pass over every video packet;
//                  1 or more means the probe reads the whole file (or more),
//                  well under 1 that it reads only a part (a seek near the
//                  end);
//   x_open         the probe's time / opening the file and asking for its
//                  duration; the probe runs ffprobe more than once, so a
//                  few times this is the floor;
//   answer_s       the duration the probe found (3600 for these files).
// A probe that fails is reported as the benchmark's error, with its text.
void BM_ProbeHourWithoutDuration(benchmark::State& state, Hour kind) {
  auto& hour = hour_recordings();
  const auto& file = hour.file(kind);
  auto media = media::load_account_media(hour.dir.path() / (kind == Hour::webm ? "account-webm" : "account-mkv"));
  if (!media) std::abort();
  auto listing = media::register_grant(*media, file, /*file=*/true, std::nullopt);
  if (!listing) std::abort();
  const std::string library(listing->at("id").as_string());
  const std::string asset(listing->at("assets").as_array()[0].at("id").as_string());
  std::atomic<bool> cancel{false};
  double probe_seconds = 0, pass_seconds = 0, open_seconds = 0, answer = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto probed = media::probe_source(*media, library, asset, cancel);
    probe_seconds += seconds_since(start);
    if (!probed) {
      state.SkipWithError(probed.error().c_str());
      break;
    }
    answer = probed->duration;
    if (std::abs(answer - 3600) > 1) {
      state.SkipWithError(("found " + std::to_string(answer) + " s in an hour").c_str());
      break;
    }
    state.PauseTiming();
    const auto pass_start = std::chrono::steady_clock::now();
    if (!bare_packet_pass(file)) std::abort();
    pass_seconds += seconds_since(pass_start);
    const auto open_start = std::chrono::steady_clock::now();
    if (!bare_open(file)) std::abort();
    open_seconds += seconds_since(open_start);
    state.ResumeTiming();
  }
  if (state.error_occurred()) return;
  state.counters["x_packet_pass"] = probe_seconds / pass_seconds;
  state.counters["x_open"] = probe_seconds / open_seconds;
  state.counters["answer_s"] = answer;
}
BENCHMARK_CAPTURE(BM_ProbeHourWithoutDuration, webm, Hour::webm)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ProbeHourWithoutDuration, mkv, Hour::mkv)->Unit(benchmark::kMillisecond)->Iterations(5);

// The anchors on their own rows: one bare pass over every video packet,
// and a bare open.
void BM_ProbeBarePacketPass(benchmark::State& state, Hour kind) {
  const auto& file = hour_recordings().file(kind);
  for (auto _ : state) {
    if (!bare_packet_pass(file)) std::abort();
  }
}
BENCHMARK_CAPTURE(BM_ProbeBarePacketPass, webm, Hour::webm)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ProbeBarePacketPass, mkv, Hour::mkv)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProbeBareOpen(benchmark::State& state, Hour kind) {
  const auto& file = hour_recordings().file(kind);
  for (auto _ : state) {
    if (!bare_open(file)) std::abort();
  }
}
BENCHMARK_CAPTURE(BM_ProbeBareOpen, webm, Hour::webm)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ProbeBareOpen, mkv, Hour::mkv)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
