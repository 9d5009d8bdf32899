// Where a program finds the files of its own layout.
#include <gtest/gtest.h>

#include "framework/gtk/program_folder.h"

namespace framework::gtk {
namespace {

TEST(ProgramFolderTest, IsTheFolderThatHoldsTheRunningProgram) {
  auto folder = program_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_TRUE(folder->is_absolute()) << *folder;
  EXPECT_TRUE(std::filesystem::is_regular_file(*folder / "framework_gtk_tests")) << *folder;
}

TEST(ProgramFolderTest, PlacesRelativeFoldersBesideTheProgram) {
  const struct {
    const char* folder;
    const char* path;
    const char* expected;
  } cases[] = {
      {"/usr/bin", "../lib/zor-desktop", "/usr/lib/zor-desktop"},
      {"/usr/bin", "../share/zor-desktop/frontend", "/usr/share/zor-desktop/frontend"},
      {"/home/u/build/bin", "page/./a/../b", "/home/u/build/bin/page/b"},
      // An absolute folder is taken as it is.
      {"/usr/bin", "/srv/page", "/srv/page"},
      {"/usr/bin", "/srv/x/../page", "/srv/page"},
      // Nothing climbs above the root.
      {"/", "../lib/zor-desktop", "/lib/zor-desktop"},
      // Folder names are bytes: not UTF-8 and spaces pass unchanged.
      {"/opt/caf\xe9 app/bin", "../lib/zor-desktop", "/opt/caf\xe9 app/lib/zor-desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.path);
    EXPECT_EQ(beside(c.folder, c.path).string(), c.expected);
  }
}

}  // namespace
}  // namespace framework::gtk
