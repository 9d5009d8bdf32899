// The durable operations the fault walk runs, each with the state it starts
// from and the way a fresh process reads its outcome.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "faults/app_session.h"

namespace faults {

struct Scenario {
  std::string_view name;
  // The failures the operation may answer under a fault: its family's codes.
  // Empty: any text (the media family answers texts, the system's among them).
  std::vector<std::string_view> failures;
  // Also walked with a kill right after each failed flush.
  bool kill_after_flush = false;
  // The ffmpeg children it runs one after the other, which are walked with
  // the same faults of their own on one tally.
  int ffmpeg_children = 0;
  // Makes the user's own files (clips, an existing destination) before the
  // application first starts.
  void (*prepare)(const Folders& folders) = nullptr;
  // Brings a fresh data folder to the state before the operation.
  void (*seed)(AppSession& app) = nullptr;
  // The operation (`round` 0), or a later one of its kind (`round` 1) that
  // must succeed whatever state the first left.
  framework::Reply (*operation)(AppSession& app, int round) = nullptr;
  // What a fresh process finds.
  std::string (*observe)(AppSession& app) = nullptr;
};

[[nodiscard]] std::span<const Scenario> scenarios();
[[nodiscard]] const Scenario* find_scenario(std::string_view name);

}  // namespace faults
