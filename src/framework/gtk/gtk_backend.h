// The real backend: one GTK 3 window per configured window, each holding a
// WebKitGTK view whose page lives on the app origin "app://localhost".
//
// Threads: everything runs on the main thread (the one that calls run())
// except has_window(), emit(), post_to_main() and dialogs().show(), which
// any thread may call.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/gtk/asset_media_server.h"
#include "framework/gtk/file_dialogs.h"

namespace framework::gtk {

// Relative folders are taken from the running program's folder
// (program_folder.h), never from the working folder.
struct GtkBackendOptions {
  // The folder whose files the app origin serves.
  std::filesystem::path frontend_dir;
  // Test builds: the page's console messages are written to standard output.
  bool console_messages_to_stdout = false;
  // Where the GStreamer plug-in for asset media lies; empty: where the build
  // and the installed layout put it, "../lib/<multiarch>/zor-desktop".
  std::filesystem::path media_plugin_dir;
};

// The argument list of a second launch as the running instance receives it:
// the entries are joined with "|" and split again at every "|", so an
// argument that holds "|" arrives as several.
[[nodiscard]] std::vector<std::string> forwarded_arguments(const std::vector<std::string>& argv);

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkBackendOptions options);
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  // Registers the application on the session bus, then opens the display.
  // For a single-instance application (one with a second-launch plug-in)
  // whose instance already runs, hands this launch's arguments and working
  // directory to it instead and ends the process with exit code 0: that
  // needs no display.
  std::expected<void, std::string> initialize(App& app) override;
  int run() override;
  void quit(int code) override;

  std::expected<void, std::string> create_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) const override;
  std::expected<void, std::string> window_request(std::string_view label, WindowRequest request) override;
  std::expected<void, std::string> emit(std::string_view target_label, std::string_view event,
                                       const std::string& payload_json) override;
  void post_to_main(std::function<void()> work) override;
  DialogService& dialogs() override { return dialogs_; }

 private:
  struct WebviewWindow;

  static int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer self);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer window);
  static void on_destroy(GtkWidget* widget, gpointer window);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer window);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer window);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer window);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer window);

  WebKitWebContext* web_context();
  void deliver_event(const std::string& target_label, const std::string& event, const std::string& payload_json);
  GtkWindow* dialog_parent();
  static void disconnect(WebviewWindow& window);

  GtkBackendOptions options_;
  App* app_ = nullptr;  // not owned; outlives the loop
  GtkApplication* application_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<AssetMediaServer> media_server_;
  FileDialogs dialogs_;
  bool ready_ = false;
  int exit_code_ = 0;

  // Written on the main thread only; the lock lets other threads read.
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::unique_ptr<WebviewWindow>, std::less<>> windows_;
};

}  // namespace framework::gtk
