/*
 * Tests the real start-up hook `setup_app` with XDG_DATA_HOME pointing at a fresh temporary root.
 * It covers which states the hook registers and when, how it publishes the credential folder,
 * handles launch links, opens the record store, sets file modes, and sweeps what killed media jobs
 * left. Each run of the hook happens in a forked child, which reports through its exit code, each
 * nonzero code naming the check that failed. The parent then inspects the files the child left.
 */
#include "platform/temp_dir.h"
#include "shell/setup_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/sha256.h"
#include "probe_backend.h"
#include "shell_harness.h"
#include "export/export_state.h"
#include "signin/credential_directory.h"
#include "store/record_store.h"

#include <sqlite3.h>

namespace shell {
namespace {

namespace fs = std::filesystem;

// The credential folder cell can be set once per process, so each start-up
// runs in a child process; the child reports through its exit code.
int in_child(const std::function<int()>& body) {
  // Flushing stdio before the fork keeps buffered output from being written twice, once by each
  // process.
  std::fflush(nullptr);
  const pid_t pid = fork();
  // `_exit` ends the child without running exit handlers or the parent's test teardown in the
  // copy.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal maps to 128 plus the signal number, e.g. signal 11 gives 139, so it
  // never passes as 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SetupAppTest : public ::testing::Test {
 protected:
  // `SetUp` runs before each fork, so every child inherits a variable pointing at this test's own
  // root.
  void SetUp() override { setenv("XDG_DATA_HOME", root_.c_str(), 1); }

  // Builds the application with the real start-up hook and makes it ready;
  // returns the hook's result.
  static std::expected<void, std::string> start(std::vector<std::string> argv = {"zor-desktop"}) {
    // The hook is installed on the builder, and the result returned is that of calling it directly
    // on the built app.
    framework::AppBuilder builder;
    builder.plugin(framework::deep_link_plugin()).setup(&setup_app).invoke_handler(&dispatch_command);
    framework::testing::Harness h(std::move(builder), build_app_context(), std::move(argv));
    return setup_app(h.app());
  }

  // Most assertions look below this application folder under the temporary root.
  fs::path data() const { return root_ / "com.quon.zor.beta"; }
  platform::testing::TempDir dir_;
  // `dir_` is declared first so its path is ready when `root_` is initialised.
  const fs::path root_ = dir_.path();
};

TEST_F(SetupAppTest, FirstStartCreatesTheCredentialFolderOnly) {
  const fs::path data_dir = data();
  // The child works on a copy of the parent's memory, so `data_dir` captured by reference is still
  // valid there.
  EXPECT_EQ(in_child([&] {
              framework::AppBuilder builder;
              builder.plugin(framework::deep_link_plugin()).invoke_handler(&dispatch_command);
              framework::testing::Harness h(std::move(builder), build_app_context());
              if (!setup_app(h.app())) return 1;
              if (!h.app().state<CloseState>() || !h.app().state<exports::ExportState>() ||
                  !h.app().state<signin::AuthLinkState>() || !h.app().state<media::MediaState>()) {
                return 2;
              }
              auto media_state = h.app().state<media::MediaState>();
              // The media root lies inside the data folder, yet the parent's check after the child
              // shows the hook does not create it.
              if (media_state->root != data_dir / "local-attachments-accounts") return 3;
              // Every state starts as in the table: nothing pending, nothing set.
              if (media_state->busy->load() || media_state->cancel->load()) return 6;
              // The partitions lock must be taken and the map must be empty.
              if (auto partitions = media_state->partitions->lock(); !partitions || !(*partitions)->empty()) return 7;
              {
                auto close = h.app().state<CloseState>()->lock.lock();
                // A fresh close state has no pending id, last id 0, and is neither registered nor
                // allowed.
                if (!close || (*close)->pending_id || (*close)->last_id != 0 || (*close)->registered ||
                    (*close)->allowed) {
                  return 8;
                }
                auto links = h.app().state<signin::AuthLinkState>()->lock.lock();
                if (!links || (*links)->pending || (*links)->last_id != 0) return 9;
              }
              // The published cell must point at the credential folder below the data folder.
              auto* cell = signin::credential_directory().get();
              if (cell == nullptr || *cell != data_dir / "auth-dpapi-v1") return 4;
              // A second publication of the folder fails.
              auto again = setup_app(h.app());
              // Only a failure with this exact text passes, so a second run cannot silently
              // republish.
              if (again || again.error() != "credential_storage_failed") return 5;
              return 0;
            }),
            0);
  EXPECT_TRUE(fs::is_directory(data() / "auth-dpapi-v1"));
  EXPECT_FALSE(fs::exists(data() / "local-attachments-accounts"));
}

TEST_F(SetupAppTest, FileInPlaceOfTheCredentialFolderStopsStartUp) {
  fs::create_directories(data());
  // A regular file where the folder belongs makes the folder unusable.
  std::ofstream(data() / "auth-dpapi-v1") << "x";
  EXPECT_EQ(in_child([] {
              framework::AppBuilder builder;
              builder.plugin(framework::deep_link_plugin()).invoke_handler(&dispatch_command);
              framework::testing::Harness h(std::move(builder), build_app_context());
              auto result = setup_app(h.app());
              if (result || result.error() != "credential_storage_failed") return 1;
              // On failure the credential cell stays unpublished.
              if (signin::credential_directory().get() != nullptr) return 2;
              // It stops before any state is registered.
              if (h.app().state<media::MediaState>() || h.app().state<signin::AuthLinkState>() ||
                  h.app().state<CloseState>() || h.app().state<exports::ExportState>()) {
                return 3;
              }
              return 0;
            }),
            0);
}

TEST_F(SetupAppTest, ExistingCredentialFolderIsUsedUnchanged) {
  fs::create_directories(data() / "auth-dpapi-v1");
  // A file already inside the folder must survive start-up untouched.
  std::ofstream(data() / "auth-dpapi-v1" / "kept") << "x";
  EXPECT_EQ(in_child([] { return start() ? 0 : 1; }), 0);
  EXPECT_TRUE(fs::is_regular_file(data() / "auth-dpapi-v1" / "kept"));
}

TEST_F(SetupAppTest, UnknownDataFolder) {
  EXPECT_EQ(in_child([] {
              // With XDG_DATA_HOME unset and HOME relative, the hook has no usable data folder and
              // answers "unknown path".
              unsetenv("XDG_DATA_HOME");
              setenv("HOME", "relative/home", 1);
              auto result = start();
              return !result && result.error() == "unknown path" ? 0 : 1;
            }),
            0);
}

TEST_F(SetupAppTest, LaunchLinksAreHandedOverBetweenTheLinkStateAndTheCloseState) {
  EXPECT_EQ(in_child([] {
              framework::AppBuilder builder;
              builder.plugin(framework::deep_link_plugin()).setup(&setup_app).invoke_handler(&dispatch_command);
              testing::ProbeBackend* probe = nullptr;
              // The second argument is an auth link, as if the program had been launched from it.
              auto app = testing::make_probed_app(std::move(builder), &probe,
                                                  {"zor-desktop", "zor-beta://auth/callback?code=abc"});
              if (!app) return 1;
              // Which states exist when the link is announced.
              std::vector<std::string> seen;
              // Records, at the moment of each emit, which states already exist.
              probe->on_emit = [&](std::string_view event) {
                std::string states(event);
                if (app->state<media::MediaState>()) states += " media";
                if (app->state<signin::AuthLinkState>()) states += " links";
                if (app->state<CloseState>()) states += " close";
                if (app->state<exports::ExportState>()) states += " export";
                seen.push_back(states);
              };
              app->handle_ready();  // window main, then the start-up hook
              // Exactly one announcement is made, at a point where only the media and link states
              // exist. The close and export states come after it.
              if (seen != std::vector<std::string>{"zor-auth-link media links"}) return 2;
              if (!app->state<CloseState>() || !app->state<exports::ExportState>()) return 3;
              // Window main existed, so it was shown and then focused.
              using framework::WindowRequest;
              const std::vector<std::pair<std::string, WindowRequest>> forward = {{"main", WindowRequest::kShow},
                                                                                  {"main", WindowRequest::kFocus}};
              // The probe's record of window requests must be show and then focus for main, in
              // that order.
              return probe->window_requests() == forward ? 0 : 4;
            }),
            0);
}

TEST_F(SetupAppTest, LaunchWithoutALinkHandsNothing) {
  EXPECT_EQ(in_child([] {
              framework::AppBuilder builder;
              builder.plugin(framework::deep_link_plugin()).invoke_handler(&dispatch_command);
              // An argument that is a URL of another scheme is no link either.
              framework::testing::Harness h(std::move(builder), build_app_context(),
                                            {"zor-desktop", "https://example.com/?code=abc"});
              if (!setup_app(h.app())) return 1;
              if (!h.backend().events().empty()) return 2;
              auto links = h.app().state<signin::AuthLinkState>()->lock.lock();
              return links && !(*links)->pending && (*links)->last_id == 0 ? 0 : 3;
            }),
            0);
}

TEST_F(SetupAppTest, LaunchLinkIsStoredAndAnnounced) {
  EXPECT_EQ(in_child([] {
              framework::AppBuilder builder;
              builder.plugin(framework::deep_link_plugin()).invoke_handler(&dispatch_command);
              framework::testing::Harness h(std::move(builder), build_app_context(),
                                            {"zor-desktop", "zor-beta://auth/callback?code=abc"});
              if (!setup_app(h.app())) return 1;
              auto events = h.backend().events();
              // One announcement whose payload "1" is the id of the stored link.
              if (events.size() != 1 || events[0].event != "zor-auth-link" || events[0].payload_json != "1") return 2;
              auto locked = h.app().state<signin::AuthLinkState>()->lock.lock();
              return (*locked)->pending && (*locked)->pending->id == 1 ? 0 : 3;
            }),
            0);
}

TEST_F(SetupAppTest, StoreIsOpenedOnTheDataFolderAndRegistered) {
  EXPECT_EQ(in_child([] {
              framework::AppBuilder builder;
              builder.plugin(framework::deep_link_plugin()).invoke_handler(&dispatch_command);
              framework::testing::Harness h(std::move(builder), build_app_context());
              if (!setup_app(h.app())) return 1;
              return h.app().state<store::RecordStoreState>() ? 0 : 2;
            }),
            0);
  // The store's database file and its assets folder are created in the data folder.
  EXPECT_TRUE(fs::is_regular_file(data() / "zor.sqlite"));
  EXPECT_TRUE(fs::is_directory(data() / "assets"));
}

// A store of a newer schema stops start-up after every other state exists.
TEST_F(SetupAppTest, NewerStoreSchemaStopsStartUp) {
  fs::create_directories(data());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data() / "zor.sqlite").c_str(), &db), SQLITE_OK);
  // Setting user_version before any start-up gives the existing store a schema version that the
  // hook treats as newer.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=3", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(in_child([] {
              framework::AppBuilder builder;
              builder.plugin(framework::deep_link_plugin()).invoke_handler(&dispatch_command);
              framework::testing::Harness h(std::move(builder), build_app_context());
              auto result = setup_app(h.app());
              if (result || result.error() != "UnsupportedSchema") return 1;
              if (!h.app().state<CloseState>() || !h.app().state<exports::ExportState>()) return 2;
              // The store state must be missing, while the close and export states were already
              // registered.
              return h.app().state<store::RecordStoreState>() ? 3 : 0;
            }),
            0);
}

// The modes of the named items below the data folder, one "name mode"
// line each ("name -" when absent), as they stand after a start-up.
std::string modes_after_start_up(const fs::path& data, const std::vector<std::string>& names) {
  // Runs inside the child. The harness keeps the store open while modes are read, so the WAL and
  // shared-memory files can exist.
  framework::AppBuilder builder;
  builder.plugin(framework::deep_link_plugin()).invoke_handler(&dispatch_command);
  framework::testing::Harness h(std::move(builder), build_app_context());
  if (!setup_app(h.app())) return "start-up failed";
  // With the store open, as while the program runs: its WAL and
  // shared-memory files exist.
  std::string modes;
  for (const auto& name : names) {
    // `mode_of` answers ~0u for an absent item, which prints as "-".
    const unsigned bits = platform::testing::mode_of(data / name);
    char mode[16] = "-";
    // The mode is printed in octal, e.g. 448 prints as "700".
    if (bits != ~0u) std::snprintf(mode, sizeof mode, "%o", bits);
    modes += name + " " + mode + "\n";
  }
  return modes;
}

// The data folder, its folders and the database files are the user's
// alone, whatever the umask.
TEST_F(SetupAppTest, DataIsPrivateWhateverTheUmask) {
  const std::vector<std::string> names = {".", "auth-dpapi-v1", "assets", "zor.sqlite", "zor.sqlite-wal",
                                          "zor.sqlite-shm"};
  // With umask 0000 nothing is masked and with 0022 group and other write is masked; both rounds
  // must give the same modes.
  for (const mode_t mask : {0000, 0022}) {
    SCOPED_TRACE(mask);
    // Removing the data folder each round makes start-up create everything fresh.
    fs::remove_all(data());
    const fs::path report = dir_ / "modes";
    // The child writes its report to a file, since only the exit code comes back through
    // `in_child`.
    EXPECT_EQ(in_child([&] {
                ::umask(mask);
                std::ofstream(report) << modes_after_start_up(data(), names);
                return 0;
              }),
              0);
    EXPECT_EQ(platform::testing::read_text(report),
              ". 700\nauth-dpapi-v1 700\nassets 700\nzor.sqlite 600\nzor.sqlite-wal 600\nzor.sqlite-shm 600\n");
  }
}

// A data folder from before, open to others, is narrowed at start-up; what
// is inside is kept.
TEST_F(SetupAppTest, WiderDataFolderIsNarrowed) {
  fs::create_directories(data() / "assets");
  std::ofstream(data() / "kept") << "x";
  ASSERT_EQ(::chmod((data() / "kept").c_str(), 0644), 0);
  // The folder is left open to others, and the file inside is readable by others.
  ASSERT_EQ(::chmod(data().c_str(), 0755), 0);
  const fs::path report = dir_ / "modes";
  EXPECT_EQ(in_child([&] {
              std::ofstream(report) << modes_after_start_up(data(), {".", "kept"});
              return 0;
            }),
            0);
  // Only the folder itself is narrowed; the file inside keeps 644.
  EXPECT_EQ(platform::testing::read_text(report), ". 700\nkept 644\n");
}

// Every item below `folder`, links and pipes as themselves, never entered.
std::set<fs::path> items_below(const fs::path& folder) {
  std::set<fs::path> items;
  // The recursive iterator does not follow directory links by default, so a link is listed and not
  // entered.
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    items.insert(it->path());
  }
  return items;
}

// What media jobs of a killed run left goes at the next start, before any
// job can run: a job folder with the temporary result it records beside
// the user's destination, and the partial files in the cache. Links and
// pipes named like them, other names and what links point at stay.
TEST_F(SetupAppTest, StartUpSweepsWhatAKilledRunLeft) {
  // Media data sits below a folder named by the account's hash.
  const fs::path media = data() / "local-attachments-accounts" / base::sha256_hex("acct") / "media-v1";
  const fs::path job = media / "jobs" / "0f8fad5b-d9cb-469f-a165-70867728950e";
  const fs::path out = root_ / "out";
  const fs::path temp = out / ".zor-7c9e6679-7425-40de-944b-e07fc1f90ae7.partial.mp4";
  platform::testing::write_file(out / "preview.mp4", "the user's preview");
  platform::testing::write_file(temp, "half a preview");
  platform::testing::write_file(job / "part-0.mp4");
  // The job records the path of the temporary result it was writing beside the user's destination.
  platform::testing::write_file(job / "temporary-result", temp.string());
  const fs::path cache = media / "cache";
  const fs::path partial = platform::testing::write_file(cache / (base::sha256_hex("proxy") + ".partial.mp4"));
  const fs::path strip_partial = platform::testing::write_file(cache / (base::sha256_hex("strip") + ".partial.jpg"));

  // A complete cache file and a partial name that is not a hash both stay.
  platform::testing::write_file(cache / (base::sha256_hex("proxy") + ".mp4"));
  platform::testing::write_file(cache / "notes.partial.mp4");
  const fs::path target = platform::testing::write_file(root_ / "user" / "notes.txt", "the user's notes");
  // A link named like a partial file stays, and so does its target.
  fs::create_symlink(target, cache / (base::sha256_hex("link") + ".partial.mp4"));
  ASSERT_EQ(::mkfifo((cache / (base::sha256_hex("pipe") + ".partial.mp4")).c_str(), 0600), 0);
  // A job folder whose name differs only in letter case is not swept.
  platform::testing::write_file(media / "jobs" / "0F8FAD5B-D9CB-469F-A165-70867728950E" / "keep");
  // Snapshot of every item under the root, to compare with what is left after start-up.
  const auto before = items_below(root_);

  EXPECT_EQ(in_child([] { return start() ? 0 : 1; }), 0);

  std::set<fs::path> removed;
  const auto after = items_below(root_);
  // The set difference is exactly what start-up removed; both sets are ordered as
  // `std::set_difference` needs.
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::inserter(removed, removed.end()));
  EXPECT_EQ(removed, (std::set<fs::path>{job, job / "part-0.mp4", job / "temporary-result", temp, partial,
                                         strip_partial}));
  EXPECT_EQ(platform::testing::read_text(target), "the user's notes");
  EXPECT_EQ(platform::testing::read_text(out / "preview.mp4"), "the user's preview");
}

}  // namespace
}  // namespace shell
