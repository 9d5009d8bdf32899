// The fault walk: runs one durable operation again and again with the Nth
// counted file-system call under the work folder failing (N = 1, 2, … until
// a run meets no fault), each run in a child process with the fault library
// preloaded, and after each run checks in a fresh process, without faults,
// that the state is exactly the one before or the one after the operation,
// that a failure was answered as one, and that the next operation succeeds.
//
//   fault_driver <scenario>                      the walk (a CTest case)
//   fault_driver --<step> <scenario> <work> <control>
//                                                one step in a child process
//
// The driver may carry the sanitizers' runtime. The fault library is then
// not first in the preload order, which that runtime checks at start; the
// faulted child runs with verify_asan_link_order=0, which is safe here since
// the library defines none of the functions the runtime must own (memory
// allocation), and only the library itself is preloaded, so that ffmpeg,
// which inherits the preload list, never gets a sanitizer runtime.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/magic.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

extern "C" {
#include "faults/fault_board.h"
}
#include "faults/child_process.h"
#include "faults/scenarios.h"
#include "faults/state_readers.h"

#include <sys/mman.h>
#include <fcntl.h>

namespace faults {
namespace {

namespace fs = std::filesystem;

// ---- Files of the control folder, which the walk and its children share ----

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::optional<std::string> read_text(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return file_bytes(path);
}

std::map<std::string, std::string> read_ids(const fs::path& control) {
  std::map<std::string, std::string> ids;
  std::istringstream lines(read_text(control / "ids").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) ids[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return ids;
}

// ---- The steps, each in a process of its own ----

// Marks the board so that the fault library counts, for the operation only:
// start-up and shut-down of the process stay out of the walk.
class Arming {
 public:
  Arming() {
    const char* path = std::getenv(ZOR_FAULT_BOARD);
    if (path == nullptr) return;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* map = ::mmap(nullptr, sizeof(zor_fault_board), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map != MAP_FAILED) board_ = static_cast<zor_fault_board*>(map);
  }
  ~Arming() {
    if (board_ != nullptr) ::munmap(board_, sizeof(zor_fault_board));
  }
  Arming(const Arming&) = delete;
  Arming& operator=(const Arming&) = delete;

  void set(bool on) {
    if (board_ != nullptr) __atomic_store_n(&board_->armed, on ? 1 : 0, __ATOMIC_SEQ_CST);
  }

 private:
  zor_fault_board* board_ = nullptr;
};

int run_step(const std::string& step, const Scenario& scenario, const fs::path& work, const fs::path& control) {
  keep_verdicts_in(control / "verdicts");
  AppSession app(Folders{work}, read_ids(control));
  if (step == "--seed") {
    if (scenario.seed != nullptr) scenario.seed(app);
    std::string ids;
    for (const auto& [name, id] : app.ids()) ids += name + "=" + id + "\n";
    write_text(control / "ids", ids);
  } else if (step == "--observe") {
    write_text(control / "observed", scenario.observe(app));
  } else if (step == "--run") {
    Arming arming;
    arming.set(true);
    const auto reply = scenario.operation(app, 0);
    arming.set(false);
    write_text(control / "answer", answer_line(reply));
  } else if (step == "--check") {
    const std::string observed = scenario.observe(app);
    write_text(control / "observed", observed);
    // The next operation: a page retries what left nothing, else goes on.
    const bool retry = observed == read_text(control / "before");
    const std::string next = answer_line(scenario.operation(app, retry ? 0 : 1));
    const std::string after_next = scenario.observe(app);
    write_text(control / "next", next);
    write_text(control / "observed-next", after_next);
  } else {
    std::cerr << "unknown step " << step << "\n";
    return 2;
  }
  return 0;
}

// ---- The walk ----

struct Mode {
  std::string_view name;
  std::string_view how;    // ZOR_FAULT_HOW
  std::string_view kinds;  // ZOR_FAULT_KINDS
  bool stay;               // a disk that stays full
  bool in_ffmpeg;          // the faults are the ffmpeg child's
};

constexpr Mode kModes[] = {
    {"EIO", "EIO", "all", false, false},
    {"ENOSPC", "ENOSPC", "all", false, false},
    {"short write", "short", "write", false, false},
    {"full from N on", "ENOSPC", "all", true, false},
};
constexpr Mode kKillMode = {"kill after failed flush", "kill", "flush", false, false};
constexpr Mode kFfmpegModes[] = {
    {"ffmpeg EIO", "EIO", "all", false, true},
    {"ffmpeg ENOSPC", "ENOSPC", "all", false, true},
    {"ffmpeg short write", "short", "write", false, true},
    {"ffmpeg full from N on", "ENOSPC", "all", true, true},
    // What a real disk does as it fills: the write that meets the end
    // stores what fits, and ffmpeg's retry of the rest meets ENOSPC.
    {"ffmpeg disk filling up", "filling", "write", true, true},
};

// Stops a walk that never ends.
constexpr long kMaxFaultPoints = 400;
constexpr auto kStepLimit = std::chrono::seconds(120);

struct Figures {
  long fault_points = 0;
  long runs = 0;
  long wrong_successes = 0;
  long damaged = 0;
  long orphans = 0;
  long unexpected_answers = 0;
  long failed_next_runs = 0;
  long crashes = 0;
  [[nodiscard]] bool clean() const {
    return wrong_successes == 0 && damaged == 0 && orphans == 0 && unexpected_answers == 0 &&
           failed_next_runs == 0 && crashes == 0;
  }
};

fs::path work_root() {
  // tmpfs keeps thousands of flushes quick; the walk says where it ran.
  struct statfs info {};
  if (::statfs("/dev/shm", &info) == 0 && info.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  return fs::temp_directory_path();
}

std::string self_path() { return fs::read_symlink("/proc/self/exe"); }

std::vector<std::string> base_environment(const Folders& folders, const fs::path& root) {
  std::vector<std::string> out = unfaulted_environment();
  std::erase_if(out, [](const std::string& entry) {
    const auto name = std::string_view(entry).substr(0, entry.find('='));
    return name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS" || name == "HOME" ||
           name.starts_with("XDG_");
  });
  // No keyring: the credential vault keeps its key in a file. A bus address
  // that cannot answer, so that nothing falls back to another bus.
  out.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/zor-fault-bus");
  out.push_back("HOME=" + folders.home().string());
  out.push_back("XDG_DATA_HOME=" + folders.home().string());
  out.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
  out.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
  return out;
}

// Processes the faulted run left behind: the walk is their subreaper, so
// any still alive are its children now. Each is killed and reaped.
long reap_orphans() {
  long found = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read with plain calls: the process may end meanwhile, and a stream
    // throws on that read error.
    char text[512] = {};
    const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) continue;
    std::istringstream stat(text);
    std::string field;
    // pid (comm) state ppid; comm has no spaces for our tools.
    std::string comm, state, ppid;
    stat >> field >> comm >> state >> ppid;
    if (ppid != self) continue;
    ++found;
    std::cout << "  orphan: " << pid << " " << comm << "\n";
    ::kill(std::stoi(pid), SIGKILL);
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return found;
}

// The sanitizer options of the walk with `extra` added (later options win).
void set_asan_options(std::vector<std::string>& environment, const std::string& extra) {
  std::string options = extra;
  if (const char* own = std::getenv("ASAN_OPTIONS")) options = std::string(own) + ":" + extra;
  std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("ASAN_OPTIONS="); });
  environment.push_back("ASAN_OPTIONS=" + options);
}

// A copy that keeps modes and times: the media library knows a file by its
// size and modification time.
void copy_tree(const fs::path& from, const fs::path& to) {
  const std::string command = "cp -a '" + from.string() + "' '" + to.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string tail(const fs::path& log) {
  std::string text = read_text(log).value_or("");
  if (text.size() > 1500) text = "…" + text.substr(text.size() - 1500);
  return text;
}

class Walk {
 public:
  explicit Walk(const Scenario& scenario)
      : scenario_(scenario), root_(make_root()), folders_{root_ / "work"}, control_(root_ / "control") {
    fs::create_directories(folders_.home());
    fs::create_directories(folders_.user());
    fs::create_directories(control_);
    fs::create_directories(root_ / "cache");
    fs::create_directories(root_ / "config");
  }
  ~Walk() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  int run() {
    std::cout << "faults." << scenario_.name << ": work folder " << folders_.work << "\n";
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (scenario_.prepare != nullptr) scenario_.prepare(folders_);
    if (!plain_step("--seed")) return 1;
    copy_tree(folders_.work, root_ / "seed");
    if (!plain_step("--observe")) return 1;
    before_ = file_bytes(control_ / "observed");
    write_text(control_ / "before", before_);
    if (!plain_step("--run")) return 1;
    const std::string answer = file_bytes(control_ / "answer");
    if (!answer.starts_with("ok ")) return setup_failure("the operation without faults answered " + answer);
    if (!plain_step("--observe")) return 1;
    after_ = file_bytes(control_ / "observed");
    if (after_ == before_ || after_.find(kDamaged) != std::string::npos) {
      return setup_failure("the operation without faults left:\n" + after_);
    }
    std::cout << "before:\n" << before_ << "after:\n" << after_;

    std::vector<Mode> modes(std::begin(kModes), std::end(kModes));
    if (scenario_.kill_after_flush) modes.push_back(kKillMode);
    if (scenario_.ffmpeg_children > 0) modes.insert(modes.end(), std::begin(kFfmpegModes), std::end(kFfmpegModes));
    Figures total;
    bool counted_everywhere = true;
    for (const Mode& mode : modes) {
      zor_fault_board unfaulted{};
      Figures figures = walk(mode, unfaulted);
      print(std::string(mode.name), figures);
      // A walk that counts nothing proves nothing: the library was not
      // loaded, or not into ffmpeg.
      if (mode.how == "EIO" && figures.fault_points == 0) {
        std::cout << "faults." << scenario_.name << " / " << mode.name << ": no call was counted\n";
        counted_everywhere = false;
      }
      if (mode.in_ffmpeg && !reached_every_child(mode, figures, unfaulted)) counted_everywhere = false;
      total.fault_points += figures.fault_points;
      total.runs += figures.runs;
      total.wrong_successes += figures.wrong_successes;
      total.damaged += figures.damaged;
      total.orphans += figures.orphans;
      total.unexpected_answers += figures.unexpected_answers;
      total.failed_next_runs += figures.failed_next_runs;
      total.crashes += figures.crashes;
    }
    print("faults." + std::string(scenario_.name), total);
    return total.clean() && counted_everywhere ? 0 : 1;
  }

 private:
  static fs::path make_root() {
    std::string pattern = (work_root() / "zor-faults-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return fs::canonical(pattern);
  }

  static void print(const std::string& label, const Figures& f) {
    std::cout << label << ": fault points " << f.fault_points << ", runs " << f.runs << ", wrong successes "
              << f.wrong_successes << ", damaged files " << f.damaged << ", orphaned children " << f.orphans
              << ", unexpected answers " << f.unexpected_answers << ", failed next runs " << f.failed_next_runs
              << ", crashes " << f.crashes << "\n";
  }

  int setup_failure(const std::string& what) {
    std::cout << "faults." << scenario_.name << ": " << what << "\n";
    return 1;
  }

  std::vector<std::string> step_args(const std::string& step) const {
    return {self_path(), step, std::string(scenario_.name), folders_.work.string(), control_.string()};
  }

  bool plain_step(const std::string& step) {
    // Leaks are looked for in the faulted runs, whose failure paths are the
    // ones under test; the steps around them start quicker without.
    auto environment = base_environment(folders_, root_);
    set_asan_options(environment, "detect_leaks=0");
    const Child child = spawn(step_args(step), environment, control_ / "log", kStepLimit);
    if (child.exited && child.code == 0) return true;
    std::cout << "faults." << scenario_.name << ": step " << step << " failed (" << child.code << "):\n"
              << tail(control_ / "log") << "\n";
    return false;
  }

  void restore() {
    fs::remove_all(folders_.work);
    copy_tree(root_ / "seed", folders_.work);
    for (const char* name : {"answer", "observed", "next", "observed-next"}) {
      fs::remove(control_ / name);
    }
  }

  zor_fault_board read_board() const {
    zor_fault_board board{};
    std::ifstream in(control_ / "board", std::ios::binary);
    in.read(reinterpret_cast<char*>(&board), sizeof board);
    return board;
  }

  // The calls of each ffmpeg child, as the run that met no fault counted
  // them. Each child must be walked, the join after a render too, and each
  // one writing a video in its rewrite of the file (+faststart), where a
  // short write leaves boxes that look whole around a broken index.
  bool reached_every_child(const Mode& mode, const Figures& figures, const zor_fault_board& unfaulted) const {
    const int processes = unfaulted.processes;
    bool reached = processes == scenario_.ffmpeg_children;
    const int shown = std::min(processes, ZOR_FAULT_PROCESSES);
    for (int i = 0; i < shown; ++i) {
      const zor_fault_process& child = unfaulted.process[i];
      const std::string output = fs::path(child.output).filename();
      std::cout << "  " << mode.name << ": child " << i + 1 << " (" << output << "): calls " << child.first << "–"
                << child.first + child.counted - 1;
      if (child.rewrite_from != 0) std::cout << ", rewriting its output from " << child.rewrite_from;
      std::cout << "\n";
      reached = reached && child.first + child.counted - 1 <= figures.fault_points &&
                (child.rewrite_from != 0 || !output.ends_with(".mp4"));
    }
    if (!reached) {
      std::cout << "faults." << scenario_.name << " / " << mode.name << ": expected " << scenario_.ffmpeg_children
                << " ffmpeg children, each walked to its last call and each video through its rewrite\n";
    }
    return reached;
  }

  Figures walk(const Mode& mode, zor_fault_board& unfaulted) {
    Figures figures;
    figures.fault_points = kMaxFaultPoints;  // unless a run meets no fault first
    for (long n = 1; n <= kMaxFaultPoints; ++n) {
      restore();
      write_text(control_ / "board", std::string(sizeof(zor_fault_board), '\0'));
      auto environment = base_environment(folders_, root_);
      set_asan_options(environment, "verify_asan_link_order=0");
      environment.push_back("LD_PRELOAD=" + std::string(ZOR_FAULT_SHIM));
      environment.push_back(std::string(ZOR_FAULT_BOARD) + "=" + (control_ / "board").string());
      environment.push_back(std::string(ZOR_FAULT_PREFIX) + "=" + folders_.work.string());
      environment.push_back(std::string(ZOR_FAULT_PROGRAM) + "=" +
                            (mode.in_ffmpeg ? std::string("ffmpeg") : fs::path(self_path()).filename().string()));
      environment.push_back(std::string(ZOR_FAULT_KINDS) + "=" + std::string(mode.kinds));
      environment.push_back(std::string(ZOR_FAULT_AT) + "=" + std::to_string(n));
      environment.push_back(std::string(ZOR_FAULT_HOW) + "=" + std::string(mode.how));
      environment.push_back(std::string(ZOR_FAULT_STAY) + "=" + (mode.stay ? "1" : "0"));

      const Child child = spawn(step_args("--run"), environment, control_ / "log", kStepLimit);
      const zor_fault_board board = read_board();
      const long orphans = reap_orphans();
      if (board.faulted == 0 && !child.timed_out) {
        figures.fault_points = n - 1;
        unfaulted = board;
        break;
      }
      ++figures.runs;
      figures.orphans += orphans;
      judge(mode, n, board, child, figures, orphans);
    }
    return figures;
  }

  void judge(const Mode& mode, long n, const zor_fault_board& board, const Child& child, Figures& figures,
             long orphans) {
    std::vector<std::string> problems;
    const std::string fault = board.first;
    const bool killed = mode.how == "kill" && !child.exited && child.code == SIGKILL;
    const auto answer = read_text(control_ / "answer");
    if (child.timed_out) {
      ++figures.crashes;
      problems.push_back("no answer within the step limit");
    } else if (!killed && (!child.exited || child.code != 0 || !answer)) {
      ++figures.crashes;
      problems.push_back("the run ended abnormally (" + std::string(child.exited ? "exit " : "signal ") +
                         std::to_string(child.code) + "):\n" + tail(control_ / "log"));
    }
    if (orphans > 0) problems.push_back(std::to_string(orphans) + " orphaned children");

    if (!plain_step("--check")) {
      ++figures.crashes;
      problems.push_back("the fresh process could not read the state");
    } else {
      const std::string observed = file_bytes(control_ / "observed");
      const bool as_before = observed == before_;
      const bool as_after = observed == after_;
      if (!as_before && !as_after) {
        ++figures.damaged;
        problems.push_back("the state is neither before nor after:\n" + observed);
      }
      // A run counts once however many of its answers were wrong successes.
      bool wrong_success = false;
      if (answer && answer->starts_with("ok ") && !as_after) {
        wrong_success = true;
        problems.push_back("answered success: " + *answer);
      }
      if (answer && answer->starts_with("error ") && !scenario_.failures.empty() &&
          std::find(scenario_.failures.begin(), scenario_.failures.end(), answer->substr(6)) ==
              scenario_.failures.end()) {
        ++figures.unexpected_answers;
        problems.push_back("answered " + *answer);
      }
      // The next operation without faults: the retry of one that left
      // nothing must bring exactly the state after it.
      const std::string next = read_text(control_ / "next").value_or("none");
      const std::string after_next = read_text(control_ / "observed-next").value_or("");
      if (!next.starts_with("ok ") || (as_before && after_next != after_)) {
        ++figures.failed_next_runs;
        problems.push_back(std::string(as_before ? "the retry" : "the next operation") + " without faults answered " +
                           next + ", leaving:\n" + after_next);
      } else if (after_next.find(kDamaged) != std::string::npos) {
        wrong_success = true;
        problems.push_back("the next operation answered success, leaving:\n" + after_next);
      }
      if (wrong_success) ++figures.wrong_successes;
    }
    if (problems.empty()) return;
    std::cout << "FAULT " << scenario_.name << " / " << mode.name << " / N=" << n << " (" << fault
              << "), answer " << answer.value_or("none") << ":\n";
    for (const auto& problem : problems) std::cout << "  - " << problem << "\n";
  }

  const Scenario& scenario_;
  fs::path root_;
  Folders folders_;
  fs::path control_;
  std::string before_;
  std::string after_;
};

}  // namespace
}  // namespace faults

int main(int argc, char** argv) {
  using faults::find_scenario;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 2) {
    const auto* scenario = find_scenario(argv[1]);
    if (scenario == nullptr) {
      std::cerr << "no scenario " << argv[1] << "\n";
      return 2;
    }
    try {
      return faults::Walk(*scenario).run();
    } catch (const std::exception& error) {
      // The walk's folder is removed on the way out.
      std::cout << "faults." << argv[1] << ": " << error.what() << "\n";
      return 1;
    }
  }
  if (argc == 5) {
    const auto* scenario = find_scenario(argv[2]);
    if (scenario == nullptr) return 2;
    try {
      return faults::run_step(argv[1], *scenario, argv[3], argv[4]);
    } catch (const std::exception& error) {
      std::cerr << "step " << argv[1] << ": " << error.what() << "\n";
      return 3;
    }
  }
  std::cerr << "usage: fault_driver <scenario> | fault_driver --<step> <scenario> <work> <control>\n";
  return 2;
}
