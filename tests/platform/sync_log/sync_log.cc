/*
 * Takes over fsync, fdatasync, rename and unlink with C-linkage definitions in the test program,
 * notes each call as a FileEvent, and passes it on to the next definition found through dlsym.
 * Events are kept only after start_file_event_record(), in one vector guarded by one mutex.
 * recorded_file_events() copies that vector out, and find_file_event and replaced_durably search
 * the copy for an ordered flush, rename, flush.
 */
#include "platform/sync_log/sync_log.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace platform::testing {
namespace {

// A function-local static is built on first use, so a call that is taken over during other static
// initialization still finds a ready mutex.
std::mutex& record_mutex() {
  static std::mutex mutex;
  return mutex;
}
bool recording = false;                  // guarded by record_mutex()
std::vector<FileEvent>* record = nullptr;  // guarded by record_mutex()

void note(const char* call, std::filesystem::path path) {
  const std::lock_guard lock(record_mutex());
  if (!recording) return;
  record->push_back({call, std::move(path)});
}

// readlink adds no terminating null, so only the n bytes it returned are used; a descriptor whose
// link cannot be read gives an empty path.
std::filesystem::path path_of_descriptor(int fd) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return n < 0 ? std::filesystem::path() : std::filesystem::path(std::string(target, static_cast<std::size_t>(n)));
}

std::filesystem::path absolute_path(const char* path) {
  // Links resolved as far as the path exists, like the paths of the
  // descriptors that the kernel reports.
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  // When either step fails, the name is recorded as the caller passed it.
  return ec ? std::filesystem::path(path) : resolved;
}

template <typename Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void start_file_event_record() {
  const std::lock_guard lock(record_mutex());
  if (record == nullptr) record = new std::vector<FileEvent>();  // lives as long as the program
  record->clear();
  recording = true;
}

std::vector<FileEvent> recorded_file_events() {
  const std::lock_guard lock(record_mutex());
  return record == nullptr ? std::vector<FileEvent>() : *record;
}

// A negative start, such as the -1 of an earlier miss, is searched from 0.
long find_file_event(const std::vector<FileEvent>& events, const FileEvent& event, long from) {
  for (auto i = static_cast<std::size_t>(std::max(from, 0L)); i < events.size(); ++i) {
    if (events[i] == event) return static_cast<long>(i);
  }
  return -1;
}

bool replaced_durably(const std::vector<FileEvent>& events, const std::filesystem::path& temp,
                      const std::filesystem::path& finished) {
  const long synced = find_file_event(events, {"fsync", temp});
  const long renamed = find_file_event(events, {"rename", finished}, synced);
  const long folder = find_file_event(events, {"fsync", finished.parent_path()}, renamed);
  // With fsync of temp at 0, rename onto finished at 1 and fsync of the folder at 2, the searches
  // give 0, 1 and 2, and the check passes; with no folder flush after index 1, folder is -1 and it
  // fails.
  return synced >= 0 && renamed > synced && folder > renamed;
}

}  // namespace platform::testing

extern "C" {

int fsync(int fd) {
  static auto* next = platform::testing::next_definition<int(int)>("fsync");
  platform::testing::note("fsync", platform::testing::path_of_descriptor(fd));
  return next(fd);
}

int fdatasync(int fd) {
  static auto* next = platform::testing::next_definition<int(int)>("fdatasync");
  platform::testing::note("fdatasync", platform::testing::path_of_descriptor(fd));
  return next(fd);
}

int rename(const char* from, const char* to) noexcept {
  static auto* next = platform::testing::next_definition<int(const char*, const char*)>("rename");
  // The call is passed on first and noted only when it succeeds, so the name being resolved is the
  // file just put in place.
  const int result = next(from, to);
  if (result == 0) platform::testing::note("rename", platform::testing::absolute_path(to));
  return result;
}

int unlink(const char* path) noexcept {
  static auto* next = platform::testing::next_definition<int(const char*)>("unlink");
  const int result = next(path);
  // After a successful unlink the name no longer exists, so absolute_path resolves links only in
  // its existing parent folders.
  if (result == 0) platform::testing::note("unlink", platform::testing::absolute_path(path));
  return result;
}

}  // extern "C"
