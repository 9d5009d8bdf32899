// A record of the flushes, renames and deletions the code under test makes,
// in order, so that a test can tell a durable write (file flushed before its
// rename, folder flushed after it) from one a power cut could undo. The
// calls are taken over in the test program itself and passed on to the C
// library unchanged.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::testing {

struct FileEvent {
  std::string call;  // "fsync", "fdatasync", "rename" or "unlink"
  // The flushed file or folder as it was named at the time; the new name
  // of a rename; the deleted name.
  std::filesystem::path path;
  friend bool operator==(const FileEvent&, const FileEvent&) = default;
};

// Starts a fresh record (nothing is recorded before the first call).
void start_file_event_record();
// What was recorded since, in order.
[[nodiscard]] std::vector<FileEvent> recorded_file_events();
// The position of the first `event` at or after `from` in `events`, or -1.
[[nodiscard]] long find_file_event(const std::vector<FileEvent>& events, const FileEvent& event, long from = 0);

// Whether `events` hold a flush of `temp`, then a rename onto `finished`,
// then a flush of the folder of `finished`, in that order: a replacement
// that a power cut leaves either undone or whole.
[[nodiscard]] bool replaced_durably(const std::vector<FileEvent>& events, const std::filesystem::path& temp,
                                    const std::filesystem::path& finished);

}  // namespace platform::testing
