// The shared state of the material library and media commands.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/poison_lock.h"
#include "media/account_media.h"

namespace media {

using Partitions = base::PoisonLock<std::map<std::string, AccountMedia>>;

// Created once at start-up and registered by type; lives until the process
// ends. `root` never changes. `partitions` is taken only by a job that holds
// the slot (`busy`), for the job's whole run, so it is never contended; it is
// poisoned for good when a job ends abnormally while holding it. `busy` and
// `cancel` are touched from any thread with sequentially consistent atomics:
// `busy` by the claim and its release, `cancel` by the cancel command (main
// thread), by every claim (cleared) and by the tool runner (read).
struct MediaState {
  // The application data folder joined with "local-attachments-accounts";
  // set once at start-up, never created by it.
  std::filesystem::path root;
  // Loaded account partitions by account text, ordered by its bytes.
  std::shared_ptr<Partitions> partitions;
  // True from a job's claim to its release: at most one job at a time.
  std::shared_ptr<std::atomic<bool>> busy;
  // A request to cancel the running job's external programs.
  std::shared_ptr<std::atomic<bool>> cancel;
};

[[nodiscard]] inline std::shared_ptr<MediaState> make_media_state(std::filesystem::path root) {
  auto state = std::make_shared<MediaState>();
  state->root = std::move(root);
  state->partitions = std::make_shared<Partitions>();
  state->busy = std::make_shared<std::atomic<bool>>(false);
  state->cancel = std::make_shared<std::atomic<bool>>(false);
  return state;
}

}  // namespace media
