// Helpers for the keyring tests, which run on a session bus of their own
// (run_in_session.sh): a real gnome-keyring Secret Service that a test
// starts, locks, freezes and stops; programs run in fresh processes with
// their output captured; and a snapshot of a folder tree to show that
// nothing in it changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace signin::testing {

// The Secret Service of a gnome-keyring daemon whose keyrings live in a
// folder of the test's own. Not thread-safe; the test's thread owns it. A
// daemon still running when this is dropped is stopped.
class KeyringDaemon {
 public:
  explicit KeyringDaemon(std::filesystem::path data_home) : data_home_(std::move(data_home)) {}
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;
  ~KeyringDaemon() { stop(); }

  // Starts the daemon and waits until it answers on the bus. `unlocked`:
  // the login keyring (created on first start, as the default collection)
  // is unlocked with its password, as a desktop login does; otherwise it
  // stays locked, or does not exist yet when never made. Returns false when
  // the daemon did not come up.
  [[nodiscard]] bool start(bool unlocked);
  // Stops it and waits until its name has left the bus.
  void stop();
  // Stops it from answering without ending it (SIGSTOP), and back.
  void freeze();
  void thaw();

 private:
  std::filesystem::path data_home_;
  pid_t pid_ = -1;
};

struct ProgramRun {
  int exit_code = -1;
  std::string output;  // standard output
};

// Runs `program` with `args` to its end, with the process's environment
// changed by `environment` (name, value), and returns its exit code and
// standard output.
[[nodiscard]] ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     const std::vector<std::pair<std::string, std::string>>& environment = {});

// Every entry under a folder: its path relative to the folder, with kind,
// mode, size, inode, modification time and, for files, content. Equal
// snapshots mean nothing was created, removed, replaced or written.
struct EntryState {
  unsigned mode = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::vector<std::uint8_t> content;
  bool operator==(const EntryState&) const = default;
};
inline void PrintTo(const EntryState& state, std::ostream* out) {
  *out << "mode " << std::oct << state.mode << std::dec << ", inode " << state.inode << ", modified "
       << state.modified_ns << " ns, " << state.content.size() << " bytes";
}
using TreeSnapshot = std::map<std::string, EntryState>;
[[nodiscard]] TreeSnapshot snapshot_tree(const std::filesystem::path& folder);

}  // namespace signin::testing
