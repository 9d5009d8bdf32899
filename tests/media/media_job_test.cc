#include "media/media_job.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "media/media_harness.h"

namespace media {
namespace {

using testing::failure_of;
using testing::MediaCommandTest;

TEST(CheckMediaAccount, AcceptsOnlyShortAsciiIdentifiers) {
  EXPECT_TRUE(check_media_account("a"));
  EXPECT_TRUE(check_media_account("Az09_-"));
  EXPECT_TRUE(check_media_account(std::string(128, 'x')));
  for (const std::string& bad : {std::string(129, 'x'), std::string(), std::string("a.b"), std::string("a b"),
                                std::string("caf\xc3\xa9"), std::string("a/b"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(check_media_account(bad)) << bad;
  }
}

// A refused account touches neither flag.
TEST_F(MediaCommandTest, InvalidAccountLeavesTheFlagsAlone) {
  state().cancel->store(true);
  EXPECT_EQ(failure_of(call("zor_media_list", {{"account", "bad account"}, {"libraryId", "x"}})),
            "無效的本機帳號分區");
  EXPECT_FALSE(state().busy->load());
  EXPECT_TRUE(state().cancel->load());
  EXPECT_FALSE(std::filesystem::exists(root()));
}

// Each account gets its own folder, named by the SHA-256 of its text.
TEST_F(MediaCommandTest, AccountsHaveSeparatePartitions) {
  EXPECT_EQ(failure_of(call("zor_local_path", {{"account", "alice"}, {"libraryId", "x"}})),
            "這台裝置尚未授權此路徑，請重新連結");
  EXPECT_EQ(failure_of(call("zor_local_path", {{"account", "bob"}, {"libraryId", "x"}})),
            "這台裝置尚未授權此路徑，請重新連結");
  EXPECT_TRUE(std::filesystem::is_directory(
      root() / "2bd806c97f0e00af1a1fc3328fa763a9269723c8db8fac4f93af71db186d6e90" / "media-v1"));
  EXPECT_TRUE(std::filesystem::is_directory(
      root() / "81b637d8fcd2c6da6359e6963113a1170de795e4b725b84d1e0b4cfd9ec58ce9" / "media-v1"));
}

// While one job runs, a job of any account is refused at once; a pending
// cancel request still applies to the running job.
TEST_F(MediaCommandTest, SecondJobIsRefusedWhileOneRuns) {
  std::promise<void> started, release;
  auto running = std::async(std::launch::async, [&] {
    return run_media_job(state(), "alice", [&](AccountMedia&, const std::atomic<bool>& cancel) -> framework::Reply {
      started.set_value();
      release.get_future().wait();
      return base::json::value(cancel.load());
    });
  });
  started.get_future().wait();
  EXPECT_TRUE(call("zor_media_cancel", {}));
  EXPECT_EQ(failure_of(call("zor_media_list", {{"account", "bob"}, {"libraryId", "x"}})),
            "已有媒體工作進行中，請等待或取消");
  EXPECT_EQ(failure_of(call("zor_local_path", {{"account", "alice"}, {"libraryId", "x"}})),
            "已有媒體工作進行中，請等待或取消");
  release.set_value();
  auto answer = running.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, base::json::value(true));
  // The slot is free the moment the answer exists.
  EXPECT_FALSE(state().busy->load());
}

// A cancel request made while no job runs is forgotten at the next claim.
TEST_F(MediaCommandTest, CancelBeforeAJobIsForgotten) {
  EXPECT_EQ(*call("zor_media_cancel", {}), base::json::value(nullptr));
  auto answer = run_media_job(state(), "acct", [](AccountMedia&, const std::atomic<bool>& cancel) -> framework::Reply {
    return base::json::value(cancel.load());
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, base::json::value(false));
}

// An abnormal end answers the family failure, frees the slot, and poisons
// the partitions for every later job of any account.
TEST_F(MediaCommandTest, AbnormalEndPoisonsThePartitions) {
  auto answer = run_media_job(state(), "acct", [](AccountMedia&, const std::atomic<bool>&) -> framework::Reply {
    throw std::logic_error("broken invariant");
  });
  EXPECT_EQ(failure_of(answer), "媒體工作中斷");
  EXPECT_FALSE(state().busy->load());
  EXPECT_EQ(failure_of(call("zor_local_path", {{"account", "acct"}, {"libraryId", "x"}})), "媒體執行環境忙碌");
  EXPECT_EQ(failure_of(call("zor_media_list", {{"account", "never-loaded"}, {"libraryId", "x"}})),
            "媒體執行環境忙碌");
  EXPECT_FALSE(state().busy->load());
}

// Arguments are decoded before anything else: the framework's own text.
TEST_F(MediaCommandTest, MissingArgumentIsRefusedByTheFramework) {
  auto reply = call("zor_media_list", {{"account", "acct"}});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("libraryId"), std::string::npos) << reply.error();
  EXPECT_NE(reply.error().find("zor_media_list"), std::string::npos) << reply.error();
}

}  // namespace
}  // namespace media
