// The file dialogs as GTK shows them: what a plain request leaves to the
// toolkit, and what a usual one sets.
#include "framework/gtk/file_dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>

namespace framework::gtk {
namespace {

using std::chrono::steady_clock;

// Runs the main loop until `done` holds; false after ten seconds.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, /*may_block=*/FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

// The visible file chooser window, if any (GTK's own dialog: no portal here).
GtkWindow* visible_chooser() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* node = windows; node != nullptr; node = node->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(node->data) && gtk_widget_get_visible(GTK_WIDGET(node->data))) {
      found = GTK_WINDOW(node->data);
    }
  }
  g_list_free(windows);
  return found;
}

// What the user sees of a chooser.
struct Look {
  std::string title;  // "(none)" when no title is set
  bool over_main = false;  // transient for the application's window
  bool modal = false;
  bool confirms_overwrite = false;
  std::string name;
  unsigned filters = 0;

  friend bool operator==(const Look&, const Look&) = default;
  friend void PrintTo(const Look& look, std::ostream* out) {
    *out << "{title " << look.title << ", over main " << look.over_main << ", modal " << look.modal
         << ", confirms overwrite " << look.confirms_overwrite << ", name " << look.name << ", filters "
         << look.filters << "}";
  }
};

class FileDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  FileDialogsTest() : main_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    gtk_window_set_title(GTK_WINDOW(main_), "main");
    gtk_widget_show(main_);
  }
  ~FileDialogsTest() override { gtk_widget_destroy(main_); }

  // Shows `request` from a job thread, as commands do, notes how the chooser
  // looks, dismisses it and waits until it is gone.
  Look show_and_dismiss(const DialogRequest& request) {
    FileDialogs dialogs([this] { return GTK_WINDOW(main_); });
    auto answer = std::async(std::launch::async, [&] { return dialogs.show(request); });
    GtkWindow* chooser = nullptr;
    EXPECT_TRUE(pump_until([&] { return (chooser = visible_chooser()) != nullptr; }));
    if (chooser == nullptr) return {};

    Look look;
    const char* title = gtk_window_get_title(chooser);
    look.title = title != nullptr ? title : "(none)";
    look.over_main = gtk_window_get_transient_for(chooser) == GTK_WINDOW(main_);
    look.modal = gtk_window_get_modal(chooser);
    look.confirms_overwrite = gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser));
    if (gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser))) {
      look.name = name;
      g_free(name);
    }
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
    look.filters = g_slist_length(filters);
    g_slist_free(filters);

    bool destroyed = false;
    auto mark_destroyed = +[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; };
    g_signal_connect(chooser, "destroy", G_CALLBACK(mark_destroyed), &destroyed);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const DialogAnswer got = answer.get();
    EXPECT_TRUE(got.has_value() && !got->has_value()) << "not answered as dismissed";
    // The chooser is released a moment after its answer.
    EXPECT_TRUE(pump_until([&] { return destroyed; }));
    return look;
  }

  GtkWidget* main_;
};

// The export's save dialog is plain: only the suggested name is set (no
// title, not over the application's window, not modal, so the page stays
// usable), while the overwrite confirmation stays. Other dialogs keep their
// title and stay modal over the window.
TEST_F(FileDialogsTest, PlainDialogSetsOnlyTheName) {
  DialogRequest plain;
  plain.kind = DialogKind::kSaveFile;
  plain.default_name = "report 1.pdf";
  plain.plain = true;
  DialogRequest usual;
  usual.kind = DialogKind::kSaveFile;
  usual.filters = {{"MP4", {"mp4"}}};
  usual.default_name = "ZOR-preview.mp4";
  const struct {
    DialogRequest request;
    Look look;
  } cases[] = {
      {plain, {"(none)", /*over_main=*/false, /*modal=*/false, /*confirms_overwrite=*/true, "report 1.pdf", 0}},
      {usual, {"Save File", /*over_main=*/true, /*modal=*/true, /*confirms_overwrite=*/true, "ZOR-preview.mp4", 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(show_and_dismiss(c.request), c.look) << c.request.default_name;
}

}  // namespace
}  // namespace framework::gtk
