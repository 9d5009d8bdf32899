// The store survives its process being killed at any moment: a child process
// writes, the test kills it with SIGKILL at a random point, then reopens the
// store and checks that nothing half-done is visible.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <set>
#include <regex>

#include "base/sha256.h"
#include "platform/files.h"
#include "store/assets.h"
#include "store/history.h"
#include "store/record_queries.h"
#include "store_test_support.h"

namespace store {
namespace {

using testing::TempFolder;

// Every commit writes exactly this many records, so a "cache" generation of g means 8 × g records.
constexpr int kRecordsPerCommit = 8;

// Runs `work` in a child process that reports progress by writing one byte
// per step to a pipe; kills it with SIGKILL once `steps` steps are done plus
// a random delay of up to `max_delay_us`.
void run_and_kill(const std::function<void(int report_fd)>& work, int steps, int max_delay_us, std::mt19937& random) {
  // The byte count read from the pipe proves at least `steps` steps finished before the kill; the
  // random delay then lets the kill land anywhere inside a later step. If the child stops before
  // writing enough bytes, read returns 0 and the test reports that it ended early.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // _exit skips the child's static destructors and exit handlers, which belong to the parent's
    // test run.
    work(pipe_fds[1]);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char byte;
  for (int i = 0; i < steps; ++i) ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1) << "child ended early";
  ::usleep(std::uniform_int_distribution<int>(0, max_delay_us)(random));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child's own exit codes 2 to 5 mark where it failed; this check tells them apart from the
  // kill.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed mid-work";
  ::close(pipe_fds[0]);
}

// For example, commit 3, record 5 gives "3-5".
std::string id_of(std::uint64_t commit, int record) { return std::to_string(commit) + "-" + std::to_string(record); }

// Commit i puts kRecordsPerCommit records "i-0" … "i-7" and raises "cache"
// to i + 1, forever, until killed.
void commit_forever(const std::filesystem::path& folder, int report_fd) {
  auto store = open_store(folder);
  if (!store) ::_exit(2);
  auto reader = open_read_only_store(*store);
  auto start = read_snapshot(*reader, testing::kAccount, {"cache"}, Selection{{"cache", {}}}, {});
  if (!start) ::_exit(3);
  // Each commit is given its current generation i and raises it to i + 1. Starting from the
  // generation read at startup lets every later round continue where the killed one stopped.
  for (std::uint64_t i = start->generations.at("cache");; ++i) {
    std::vector<Mutation> changes;
    for (int j = 0; j < kRecordsPerCommit; ++j) {
      // A 4096-byte payload makes each commit large enough that the kill often lands mid-write.
      changes.push_back(testing::put("cache", id_of(i, j), {{"payload", std::string(4096, 'p')}}));
    }
    if (!commit_changes(*store, testing::kAccount, {{"cache", i}}, changes)) ::_exit(4);
    if (::write(report_fd, "c", 1) != 1) ::_exit(5);
  }
}

TEST(Reliability, EveryCommitIsWhollyPresentOrAbsentAfterAKill) {
  TempFolder temp;
  // A fixed seed makes the delays, and so the kill points, the same on every run.
  std::mt19937 random(12345);
  for (int round = 0; round < 4; ++round) {
    // Rounds wait for 3, 8, 13 and 18 commits before the kill.
    run_and_kill([&](int fd) { commit_forever(temp.path(), fd); }, 3 + round * 5, 20'000, random);

    auto store = open_store(temp.path());
    ASSERT_TRUE(store.has_value()) << "round " << round;
    auto reader = open_read_only_store(*store);
    auto snap = read_snapshot(*reader, testing::kAccount, {"cache"}, {}, {});
    ASSERT_TRUE(snap.has_value());
    const std::uint64_t generation = snap->generations.at("cache");
    // All or nothing: generation 20 must come with exactly 160 records, so a partly written commit
    // would break this count or the key check below.
    ASSERT_EQ(testing::records_of(*snap, "cache").size(), generation * kRecordsPerCommit) << "round " << round;
    std::set<std::string> keys;
    for (const auto& record : testing::records_of(*snap, "cache")) {
      keys.insert(std::string(record.at("key").as_string()));
    }
    // Each commit 0 … g−1 must be present with all eight of its ids.
    for (std::uint64_t i = 0; i < generation; ++i) {
      for (int j = 0; j < kRecordsPerCommit; ++j) EXPECT_TRUE(keys.count(testing::key_of(id_of(i, j)))) << id_of(i, j);
    }
  }
}

// Writes distinct 4 MiB assets forever, until killed.
void write_assets_forever(const std::filesystem::path& folder, int report_fd) {
  auto store = open_store(folder);
  if (!store) ::_exit(2);
  std::vector<std::uint8_t> content(4 << 20);
  // Starting at pid << 12 keeps each child's values apart from the other rounds'. Stamping i every
  // 4096 bytes makes every asset's bytes, and so its digest, distinct.
  for (std::uint32_t i = static_cast<std::uint32_t>(::getpid()) << 12;; ++i) {
    for (std::size_t at = 0; at < content.size(); at += 4096) std::memcpy(&content[at], &i, sizeof i);
    if (!store_asset_bytes(*store, testing::kAccount, content, "application/octet-stream")) ::_exit(4);
    if (::write(report_fd, "a", 1) != 1) ::_exit(5);
  }
}

TEST(Reliability, KilledAssetWriteLeavesNoPartialFileUnderADigest) {
  TempFolder temp;
  std::mt19937 random(54321);
  for (int round = 0; round < 4; ++round) {
    run_and_kill([&](int fd) { write_assets_forever(temp.path(), fd); }, 1 + round, 30'000, random);
  }
  auto store = open_store(temp.path());
  ASSERT_TRUE(store.has_value());
  const std::regex digest_name("[0-9a-f]{64}");
  int digests = 0;
  for (const auto& entry : std::filesystem::directory_iterator(store->assets)) {
    const std::string name = entry.path().filename().string();
    if (!std::regex_match(name, digest_name)) {
      // Any name that is not a digest must start with ".pending-": a write cut short may leave
      // only such a file, never a partial file under a digest name.
      EXPECT_EQ(name.rfind(".pending-", 0), 0u) << name;
      continue;
    }
    ++digests;
    auto content = platform::read_file(entry.path());
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(base::sha256_hex(*content), name);
  }
  // The four rounds waited for 1 + 2 + 3 + 4 completed writes of distinct content, so at least
  // four digest files must exist.
  EXPECT_GE(digests, 4);
  // Every registered content has its file.
  auto rows = store->connection->prepare("SELECT sha256 FROM native_assets");
  while (rows->step().value()) {
    EXPECT_TRUE(std::filesystem::is_regular_file(store->assets / std::string(*rows->text(0))));
  }
}

// Runs maintenance steps forever (starting over when done), until killed.
void maintain_forever(const std::filesystem::path& folder, int report_fd) {
  auto store = open_store(folder);
  if (!store) ::_exit(2);
  for (;;) {
    if (!run_history_action(*store, testing::kAccount, "maintain", base::json::value(nullptr))) ::_exit(4);
    if (::write(report_fd, "m", 1) != 1) ::_exit(5);
  }
}

TEST(Reliability, KilledMaintenanceLosesNoVersion) {
  TempFolder temp;
  constexpr int kVersions = 400;
  std::vector<std::string> keys;
  {
    auto store = open_store(temp.path());
    ASSERT_TRUE(store.has_value());
    // createdAt values from 1,000,000 ms put every version long before the present. The 64 KiB
    // payloads make 400 versions about 25 MiB, so maintenance takes many steps.
    const std::int64_t old = 1'000'000;  // long before the recent window
    std::vector<Mutation> versions;
    for (int i = 0; i < kVersions; ++i) {
      keys.push_back(testing::key_of(testing::numbered("v", i)));
      versions.push_back(testing::put("versions", testing::numbered("v", i),
                                      {{"workspaceId", "ws"}, {"createdAt", old + i}, {"localRevision", i},
                                       {"payload", std::string(64 * 1024, static_cast<char>('a' + i % 26))}}));
    }
    ASSERT_TRUE(commit_changes(*store, testing::kAccount, {{"versions", 0}}, versions).has_value());
    ASSERT_TRUE(commit_changes(*store, testing::kAccount, {{"workspaces", 0}},
                               {testing::put("workspaces", "ws", {{"workspaceId", "ws"}, {"localRevision", -1}})})
                    .has_value());
  }

  std::mt19937 random(777);
  for (int round = 0; round < 3; ++round) {
    // Each round waits for one completed maintenance step before the kill.
    run_and_kill([&](int fd) { maintain_forever(temp.path(), fd); }, 1, 60'000, random);
  }

  auto store = open_store(temp.path());
  ASSERT_TRUE(store.has_value());
  // A lost version would make "get" return something other than an object, and the returned key
  // must match the one asked for.
  auto check_every_version = [&] {
    auto reader = open_read_only_store(*store);
    for (const std::string& key : keys) {
      auto version = run_history_action(*reader, testing::kAccount, "get", base::json::object{{"key", key}});
      ASSERT_TRUE(version.has_value()) << key << " " << store_error_name(version.error());
      ASSERT_TRUE(version->is_object()) << key << " was lost";
      EXPECT_EQ(version->at("key").as_string(), key);
    }
  };
  check_every_version();
  // Maintenance runs until it reports done. The cap of kVersions steps turns a run that never
  // finishes into a failure instead of an endless loop.
  for (int steps = 0;; ++steps) {
    ASSERT_LT(steps, kVersions);
    auto step = run_history_action(*store, testing::kAccount, "maintain", base::json::value(nullptr));
    ASSERT_TRUE(step.has_value()) << store_error_name(step.error());
    if (step->at("done").as_bool()) break;
  }
  check_every_version();
  auto live = store->connection->prepare("SELECT count(*) FROM records WHERE store='versions'");
  ASSERT_TRUE(live->step().value());
  // 100 versions stay in records, while check_every_version has just found all 400 through "get".
  EXPECT_EQ(*live->int64(0), 100);
}

}  // namespace
}  // namespace store
