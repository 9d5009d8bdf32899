// The media job commands reach their bodies through the dispatcher, with the
// real access table.
#include <gtest/gtest.h>

#include "shell_harness.h"

namespace shell {
namespace {

// Every job command answers the media family's account refusal, which only
// its own body gives, after its dialog where it has one.
TEST(DispatcherTest, MediaJobCommandsReachTheirBodies) {
  auto h = testing::make_shell();
  struct Case {
    const char* name;
    base::json::object args;
    const char* picked;  // the dialog's answer, or null for none
  } cases[] = {
      {"zor_local_path", {{"libraryId", "x"}}, nullptr},
      {"zor_local_open", {{"libraryId", "x"}}, nullptr},
      {"zor_media_list", {{"libraryId", "x"}}, nullptr},
      {"zor_media_pick", {{"kind", "folder"}}, "/tmp"},
      {"zor_local_pick_many", {{"kind", "folder"}}, "/tmp"},
      {"zor_local_material", {{"libraryId", "x"}, {"assetId", "y"}, {"visual", false}}, nullptr},
      {"zor_media_probe", {{"libraryId", "x"}, {"assetId", "y"}}, nullptr},
      {"zor_media_proxy", {{"libraryId", "x"}, {"assetId", "y"}, {"start", 0}, {"end", 1}}, nullptr},
      {"zor_media_export", {{"clips", base::json::array()}}, "/tmp/preview.mp4"},
      {"zor_media_cache_clear", {}, nullptr},
  };
  for (auto& c : cases) {
    if (c.picked != nullptr) h->backend().scripted_dialogs().push_paths({c.picked});
    c.args["account"] = "not valid";
    EXPECT_EQ(h->call(c.name, c.args).error(), "無效的本機帳號分區") << c.name;
  }
  EXPECT_FALSE(h->app().state<media::MediaState>()->busy->load());
}

}  // namespace
}  // namespace shell
