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

struct MediaState {
  // The application data folder joined with "local-attachments-accounts";
  // set once at start-up, never created by it.
  std::filesystem::path root;
  // Loaded account partitions by account text. A job holds this lock for its
  // whole run; only a job that has claimed the slot takes it.
  std::shared_ptr<base::PoisonLock<std::map<std::string, AccountMedia>>> partitions;
  // True from a job's claim to its release: at most one job at a time.
  std::shared_ptr<std::atomic<bool>> busy;
  // A request to cancel the running job's external programs.
  std::shared_ptr<std::atomic<bool>> cancel;
};

[[nodiscard]] inline std::shared_ptr<MediaState> make_media_state(std::filesystem::path root) {
  auto state = std::make_shared<MediaState>();
  state->root = std::move(root);
  state->partitions = std::make_shared<base::PoisonLock<std::map<std::string, AccountMedia>>>();
  state->busy = std::make_shared<std::atomic<bool>>(false);
  state->cancel = std::make_shared<std::atomic<bool>>(false);
  return state;
}

}  // namespace media
