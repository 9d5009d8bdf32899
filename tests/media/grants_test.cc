#include "media/grants.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "media/media_harness.h"
#include "media/pickers.h"
#include "platform/sync_log/sync_log.h"

namespace media {
namespace {

using platform::testing::read_text;
using platform::testing::write_file;
using testing::failure_of;
using testing::MediaCommandTest;

class GrantTest : public MediaCommandTest {
 protected:
  GrantTest() {
    write_file(dir_ / "lib" / "clip.mp4");
    write_file(dir_ / "other" / "b.mov");
  }
  framework::Reply pick(const std::vector<std::string>& paths, const std::string& kind = "folder",
                        std::optional<std::string> replace_id = std::nullopt, const std::string& command = "zor_media_pick",
                        const std::string& account = "acct") {
    dialogs().push_paths(paths);
    base::json::object args{{"account", account}, {"kind", kind}};
    if (replace_id) args["replaceId"] = *replace_id;
    return call(command, std::move(args));
  }
  std::string grants_file() { return read_text(media_dir() / "grants.json"); }
};

// A new grant is stored under the SHA-256 of its canonical path, in the
// indented file format, and answered with its listing.
TEST_F(GrantTest, NewGrantIsStoredAndListed) {
  const auto lib = (dir_ / "lib").string();
  auto listing = pick({(dir_ / "other" / ".." / "lib").string()});
  ASSERT_TRUE(listing) << listing.error();
  const std::string id = base::sha256_hex(lib);
  EXPECT_EQ(listing->at("id"), base::json::value(id));
  EXPECT_EQ(listing->at("label"), base::json::value("lib"));
  EXPECT_EQ(listing->at("assets").as_array().size(), 1u);
  EXPECT_EQ(grants_file(), "{\n  \"" + id + "\": {\n    \"path\": \"" + lib +
                               "\",\n    \"fileOnly\": false,\n    \"label\": \"lib\"\n  }\n}");
  EXPECT_FALSE(std::filesystem::exists(media_dir() / "grants.tmp"));
  EXPECT_EQ(*call("zor_local_path", {{"account", "acct"}, {"libraryId", id}}), base::json::value(lib));

  // The same folder again keeps its id and its place.
  ASSERT_TRUE(pick({(dir_ / "other").string()}));
  ASSERT_TRUE(pick({lib}));
  auto grants = base::json::parse(grants_file())->as_object();
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants.begin()->key(), id);
}

// The grant file is flushed before its rename and the folder after it:
// after a power cut the old grants or the new ones are there, never an
// empty file.
TEST_F(GrantTest, GrantFileIsFlushedAroundTheRename) {
  ASSERT_TRUE(pick({(dir_ / "lib").string()}));
  const auto folder = std::filesystem::canonical(media_dir());
  platform::testing::start_file_event_record();
  ASSERT_TRUE(pick({(dir_ / "other").string()}));
  EXPECT_TRUE(platform::testing::replaced_durably(platform::testing::recorded_file_events(), folder / "grants.tmp",
                                                  folder / "grants.json"));
}

// A relink replaces the grant in its place; an upper-case id is kept as
// given, a key apart from its lower-case twin.
TEST_F(GrantTest, RelinkReplacesInPlaceAndKeepsTheIdAsGiven) {
  auto first = pick({(dir_ / "lib").string()});
  ASSERT_TRUE(first);
  const std::string id = first->at("id").as_string().c_str();
  ASSERT_TRUE(pick({(dir_ / "lib" / "clip.mp4").string()}, "file"));
  auto relinked = pick({(dir_ / "other").string()}, "folder", id);
  ASSERT_TRUE(relinked) << relinked.error();
  EXPECT_EQ(relinked->at("id"), base::json::value(id));
  EXPECT_EQ(relinked->at("assets").as_array()[0].at("name"), base::json::value("b.mov"));
  auto grants = base::json::parse(grants_file())->as_object();
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants.begin()->key(), id);
  EXPECT_EQ(grants.begin()->value().at("path"), base::json::value((dir_ / "other").string()));

  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto added = pick({(dir_ / "lib").string()}, "folder", upper);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->at("id"), base::json::value(upper));
  EXPECT_EQ(base::json::parse(grants_file())->as_object().size(), 3u);
}

// The checks run in order and nothing is written before they all pass.
TEST_F(GrantTest, RefusedGrantsWriteNothing) {
  const std::string good_id(64, 'a');
  struct Case {
    std::string path, kind;
    std::optional<std::string> replace_id;
    std::string text;
  } cases[] = {
      {(dir_ / "lib").string(), "file", std::nullopt, "請選擇有效素材來源"},
      {(dir_ / "lib" / "clip.mp4").string(), "folder", std::nullopt, "請選擇有效素材來源"},
      {(dir_ / "lib").string(), "folder", std::string(63, 'a'), "無效的素材路徑引用"},
      {(dir_ / "lib").string(), "folder", std::string(65, 'a'), "無效的素材路徑引用"},
      {(dir_ / "lib").string(), "folder", std::string(63, 'a') + "g", "無效的素材路徑引用"},
      {(dir_ / "lib").string(), "folder", std::string(), "無效的素材路徑引用"},
      // The path's own failure comes before the malformed id.
      {(dir_ / "gone").string(), "folder", std::string("x"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of(pick({c.path}, c.kind, c.replace_id)), c.text) << c.path;
    EXPECT_FALSE(std::filesystem::exists(media_dir() / "grants.json"));
  }
}

// A name that is not valid text cannot go into the grant file.
TEST_F(GrantTest, PathThatIsNotTextIsRefused) {
  const auto odd = dir_ / "odd\xff";
  std::filesystem::create_directories(odd);
  EXPECT_EQ(failure_of(pick({odd.string()})), "素材路徑含有無法辨識的字元，請重新命名後再選擇");
  EXPECT_FALSE(std::filesystem::exists(media_dir() / "grants.json"));
}

// Members the program does not read survive every rewrite.
TEST_F(GrantTest, UnknownMembersSurviveRewrites) {
  write_file(media_dir() / "grants.json",
             R"({"note":[1,{"x":null}],"old":{"path":"/nowhere","fileOnly":false,"label":"n","color":"red"}})");
  ASSERT_TRUE(pick({(dir_ / "lib").string()}));
  auto grants = base::json::parse(grants_file())->as_object();
  ASSERT_EQ(grants.size(), 3u);
  EXPECT_EQ(grants.at("note"), *base::json::parse(R"([1,{"x":null}])"));
  EXPECT_EQ(grants.at("old").at("color"), base::json::value("red"));
  EXPECT_EQ(failure_of(call("zor_media_list", {{"account", "acct"}, {"libraryId", "old"}})),
            "素材庫離線或已移動，請重新連結");
  EXPECT_EQ(*call("zor_local_path", {{"account", "acct"}, {"libraryId", "old"}}), base::json::value("/nowhere"));
}

// A grant file that is not an object is refused and kept for every job
// until the user repairs it; a file that is not JSON gives the reader's text.
TEST_F(GrantTest, BrokenGrantFileIsKeptUntilRepaired) {
  write_file(media_dir() / "grants.json", "[1, 2]");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(failure_of(call("zor_local_path", {{"account", "acct"}, {"libraryId", "x"}})),
              "本機媒體授權檔格式錯誤，原檔保留");
  }
  EXPECT_EQ(failure_of(pick({(dir_ / "lib").string()})), "本機媒體授權檔格式錯誤，原檔保留");
  EXPECT_EQ(grants_file(), "[1, 2]");

  write_file(media_dir() / "grants.json", "{\"x\": {\"path\": 1}\n  ,");
  auto reply = call("zor_local_path", {{"account", "acct"}, {"libraryId", "x"}});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("line 2"), std::string::npos) << reply.error();

  write_file(media_dir() / "grants.json", R"({"x": {"path": "/p"}})");
  EXPECT_EQ(*call("zor_local_path", {{"account", "acct"}, {"libraryId", "x"}}), base::json::value("/p"));
}

// Dismissing a dialog answers at once, whatever the account or the slot.
TEST_F(GrantTest, DismissedDialogsAnswerWithoutAJob) {
  state().busy->store(true);
  for (const char* account : {"acct", "bad account"}) {
    dialogs().push_dismissed();
    EXPECT_EQ(*call("zor_media_pick", {{"account", account}, {"kind", "folder"}}), base::json::value(nullptr));
    dialogs().push_dismissed();
    EXPECT_EQ(*call("zor_local_pick_many", {{"account", account}, {"kind", "file"}}),
              base::json::value(base::json::array()));
  }
  // A choice meets the account check, then the slot.
  EXPECT_EQ(failure_of(pick({(dir_ / "lib").string()}, "folder", std::nullopt, "zor_media_pick", "bad account")),
            "無效的本機帳號分區");
  EXPECT_EQ(failure_of(pick({(dir_ / "lib").string()})), "已有媒體工作進行中，請等待或取消");
}

// The kind is checked before any dialog; the dialogs are the ones asked for.
TEST_F(GrantTest, KindAndDialogRequests) {
  EXPECT_EQ(failure_of(call("zor_media_pick", {{"account", "acct"}, {"kind", "File"}})), "不支援的來源類型");
  EXPECT_EQ(failure_of(call("zor_local_pick_many", {{"account", "acct"}, {"kind", "Folder"}})), "不支援的路徑類型");
  EXPECT_TRUE(dialogs().shown().empty());

  for (const char* kind : {"file", "folder"}) {
    dialogs().push_dismissed();
    ASSERT_TRUE(call("zor_media_pick", {{"account", "acct"}, {"kind", kind}}));
    dialogs().push_dismissed();
    ASSERT_TRUE(call("zor_local_pick_many", {{"account", "acct"}, {"kind", kind}}));
  }
  const auto shown = dialogs().shown();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].kind, framework::DialogKind::kOpenFile);
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].name, "Video");
  EXPECT_EQ(shown[0].filters[0].extensions, (std::vector<std::string>{"mp4", "mov", "m4v", "mkv", "webm", "avi"}));
  EXPECT_EQ(shown[1].kind, framework::DialogKind::kOpenFiles);
  EXPECT_TRUE(shown[1].filters.empty());
  EXPECT_EQ(shown[2].kind, framework::DialogKind::kPickFolder);
  EXPECT_EQ(shown[3].kind, framework::DialogKind::kPickFolders);

  dialogs().push(framework::DialogAnswer(std::unexpected(std::string("no display"))));
  EXPECT_EQ(failure_of(call("zor_media_pick", {{"account", "acct"}, {"kind", "file"}})), "無法開啟素材選擇器");
  dialogs().push(framework::DialogAnswer(std::unexpected(std::string("no display"))));
  EXPECT_EQ(failure_of(call("zor_local_pick_many", {{"account", "acct"}, {"kind", "file"}})), "無法開啟路徑選擇器");
}

TEST(PickCount, TwentyPathsOrOneRelink) {
  EXPECT_TRUE(pick_count_allowed(20, false));
  EXPECT_FALSE(pick_count_allowed(21, false));
  EXPECT_TRUE(pick_count_allowed(0, false));
  EXPECT_TRUE(pick_count_allowed(1, true));
  EXPECT_FALSE(pick_count_allowed(2, true));
  EXPECT_FALSE(pick_count_allowed(0, true));
}

TEST_F(GrantTest, PickManyCountsAndConvertsBeforeTheJob) {
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) {
    const auto folder = dir_ / "many" / std::to_string(i);
    std::filesystem::create_directories(folder);
    twenty.push_back(folder.string());
  }
  auto listings = pick(twenty, "folder", std::nullopt, "zor_local_pick_many");
  ASSERT_TRUE(listings) << listings.error();
  EXPECT_EQ(listings->as_array().size(), 20u);

  twenty.push_back((dir_ / "lib").string());
  const std::string count_text = "每次最多 20 個路徑；重新連結時請選擇一個路徑";
  EXPECT_EQ(failure_of(pick(twenty, "folder", std::nullopt, "zor_local_pick_many")), count_text);
  EXPECT_EQ(failure_of(pick({twenty[0], twenty[1]}, "folder", std::string(64, 'a'), "zor_local_pick_many")),
            count_text);
  EXPECT_EQ(*pick({}, "folder", std::nullopt, "zor_local_pick_many"), base::json::value(base::json::array()));

  dialogs().push(framework::DialogAnswer(std::optional<std::vector<framework::DialogItem>>(
      {{framework::DialogItem::Kind::kPath, twenty[0]}, {framework::DialogItem::Kind::kUrl, "https://x.test/a"}})));
  EXPECT_EQ(failure_of(call("zor_local_pick_many", {{"account", "acct"}, {"kind", "folder"}})), "僅支援本機路徑");
  dialogs().push(framework::DialogAnswer(
      std::optional<std::vector<framework::DialogItem>>({{framework::DialogItem::Kind::kUrl, "https://x.test/a"}})));
  EXPECT_EQ(failure_of(call("zor_media_pick", {{"account", "acct"}, {"kind", "folder"}})), "來源必須是本機檔案");
}

// The first failing path ends the job: earlier grants stay, later ones are
// never made.
TEST_F(GrantTest, PickManyStopsAtTheFirstFailure) {
  std::filesystem::create_directories(dir_ / "third");
  auto reply = pick({(dir_ / "lib").string(), (dir_ / "gone").string(), (dir_ / "third").string()}, "folder",
                    std::nullopt, "zor_local_pick_many");
  EXPECT_EQ(failure_of(reply), "No such file or directory (os error 2)");
  auto grants = base::json::parse(grants_file())->as_object();
  EXPECT_EQ(grants.size(), 1u);
  EXPECT_TRUE(grants.contains(base::sha256_hex((dir_ / "lib").string())));
}

// The listing's failure is the answer, and the grant stays stored.
TEST_F(GrantTest, ListingFailureKeepsTheGrant) {
  std::filesystem::create_directories(dir_ / "lib" / "locked");
  std::filesystem::permissions(dir_ / "lib" / "locked", std::filesystem::perms::none);
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  EXPECT_EQ(failure_of(pick({(dir_ / "lib").string()})), "Permission denied (os error 13)");
  EXPECT_EQ(base::json::parse(grants_file())->as_object().size(), 1u);
}

// A named pipe at the grant file's name fails the account's jobs at once
// with the system's text, as an unreadable file does.
TEST_F(GrantTest, NamedPipeAsGrantFile) {
  platform::testing::make_fifo(media_dir() / "grants.json");
  EXPECT_EQ(failure_of(call_promptly("zor_local_path", {{"account", "acct"}, {"libraryId", "x"}})),
            "No such device or address (os error 6)");
  EXPECT_FALSE(state().busy->load());
}

}  // namespace
}  // namespace media
