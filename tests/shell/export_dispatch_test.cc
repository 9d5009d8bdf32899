// The export commands reached through the real access table and dispatcher,
// with the page-load reset installed as the application installs it.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"
#include "export/export_state.h"
#include "export/page_load_reset.h"
#include "shell_harness.h"

namespace shell {
namespace {

// Each test gets a shell whose builder also manages an `ExportState` and installs the main-window
// page-load handler, made ready with the real event handler. A temporary folder `dir_` receives
// the exported files.
class ExportDispatchTest : public ::testing::Test {
 protected:
  ExportDispatchTest() {
    auto builder = testing::shell_builder(
        [](framework::App& app) { app.manage(std::make_shared<exports::ExportState>()); });
    builder.on_page_load(&exports::on_main_page_load);
    h_ = std::make_unique<framework::testing::Harness>(std::move(builder), build_app_context(),
                                                       std::vector<std::string>{"zor-desktop"});
    h_->ready(&run_event_handler);
  }

  // Scripts the save dialog to answer `dir_/out.txt`, then begins an 8-byte export. Returns the id
  // from the reply, or an empty string after recording the failure.
  std::string Begin() {
    h_->backend().scripted_dialogs().push_paths({(dir_ / "out.txt").string()});
    auto ready = h_->call("zor_export_begin", base::json::object{{"name", "out.txt"}, {"total", 8}});
    EXPECT_TRUE(ready.has_value()) << (ready ? "" : ready.error());
    return ready ? std::string(ready->at("id").as_string()) : std::string();
  }
  // Writes four bytes at offset 0 with their digest. In these tests a successful reply holds 4.
  framework::Reply Append(const std::string& id) {
    // "abcd" and its digest.
    return h_->call("zor_export_append",
                    base::json::object{{"id", id},
                                       {"offset", 0},
                                       {"bytes", "YWJjZA=="},
                                       {"sha256", "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589"}});
  }
  // Counting entries shows whether begin left a file in the folder and whether abort or a page
  // load removed it.
  std::size_t FilesInFolder() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }

  // `temp_` is declared before `dir_`, so it is constructed first. `dir_` reads `temp_.path()`
  // during its own initialisation.
  platform::testing::TempDir temp_;
  const std::filesystem::path dir_ = temp_.path();
  std::unique_ptr<framework::testing::Harness> h_;
};

TEST_F(ExportDispatchTest, CommandsReachTheirBodies) {
  const std::string id = Begin();
  // Begin already creates one file before any bytes arrive.
  EXPECT_EQ(FilesInFolder(), 1u);
  EXPECT_EQ(Append(id), framework::Reply(base::json::value(4u)));
  // A second begin while one export is open is refused.
  EXPECT_EQ(h_->call("zor_export_begin", base::json::object{{"name", "b"}, {"total", 1}}).error(), "export_busy");
  EXPECT_TRUE(h_->call("zor_export_abort", base::json::object{{"id", id}})->is_null());
  EXPECT_EQ(FilesInFolder(), 0u);
  // After the abort the id is no longer known.
  EXPECT_EQ(h_->call("zor_export_abort", base::json::object{{"id", id}}).error(), "invalid_export");
}

// Finish through the dispatcher saves the file and opens it with the real
// local open, which refuses a program type without starting anything.
TEST_F(ExportDispatchTest, FinishSavesAndReportsARefusedOpen) {
  // A ".sh" destination is a program type, so the open after saving is refused.
  h_->backend().scripted_dialogs().push_paths({(dir_ / "run.sh").string()});
  auto ready = h_->call("zor_export_begin", base::json::object{{"name", "run.sh"}, {"total", 4}});
  ASSERT_TRUE(ready.has_value()) << ready.error();
  const std::string id(ready->at("id").as_string());
  ASSERT_TRUE(Append(id));
  auto saved = h_->call("zor_export_finish", base::json::object{{"id", id}, {"openAfter", true}});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // Four bytes were saved, and the open is reported as not done, blocked and failed.
  EXPECT_EQ(base::json::write_compact(*saved),
            R"({"status":"saved","bytes":4,"sha256":"88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589",)"
            R"("opened":false,"openBlocked":true,"openError":true})");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "run.sh"));
  EXPECT_EQ(FilesInFolder(), 1u);
}

// A new page in window `main` drops the export of the old one; a finished
// load leaves it.
TEST_F(ExportDispatchTest, PageLoadOfMainDropsTheExport) {
  const std::string id = Begin();
  // A finished load of the same page leaves the export and its file.
  h_->app().handle_page_load({"main", "main"}, {framework::PageLoadEvent::Kind::kFinished, "app://localhost/"});
  EXPECT_EQ(FilesInFolder(), 1u);
  h_->app().handle_page_load({"main", "main"}, {framework::PageLoadEvent::Kind::kStarted, "app://localhost/"});
  EXPECT_EQ(FilesInFolder(), 0u);
  EXPECT_EQ(Append(id).error(), "invalid_export");
  // Begin's own check confirms that a new export can start after the drop.
  Begin();
}

}  // namespace
}  // namespace shell
