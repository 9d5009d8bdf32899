// The framework core: an application assembled from plug-ins and hooks,
// running on a backend. Generic: it knows nothing of any particular app.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/url.h"
#include "framework/app_context.h"
#include "framework/asset_scope.h"
#include "framework/backend.h"
#include "framework/invocation.h"
#include "framework/state_registry.h"

namespace framework {

class App;

struct WebviewInfo {
  std::string label;
  std::optional<std::string> window_label;
};

struct PageLoadEvent {
  enum class Kind { kStarted, kFinished };
  Kind kind = Kind::kStarted;
  std::string url;
};

// A run event of the loop. Close and exit requests can be held back.
struct RunEvent {
  enum class Kind { kReady, kWindowCloseRequested, kExitRequested, kExit };
  explicit RunEvent(Kind k, std::string label = {}, std::optional<int> code = {})
      : kind(k), window_label(std::move(label)), exit_code(code) {}

  Kind kind;
  std::string window_label;       // kWindowCloseRequested
  std::optional<int> exit_code;   // kExitRequested (none: the last window closed), kExit

  void hold_back() { held_back_ = true; }
  [[nodiscard]] bool held_back() const { return held_back_; }

 private:
  bool held_back_ = false;
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using PageLoadHook = std::function<void(App&, const WebviewInfo&, const PageLoadEvent&)>;
// Returns whether the call was handled (false: "Command <name> not found").
using CommandHandler = std::function<bool(App&, Invocation&&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;
using NavigationHook = std::function<bool(const WebviewInfo&, const base::Url&)>;
using SecondInstanceHook = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

struct Plugin {
  std::string name;
  NavigationHook on_navigation;          // optional
  std::string page_script;               // optional
  // Optional; gets the plug-in's entry of the configuration's plug-in
  // section (null when absent).
  std::function<std::expected<void, std::string>(App&, const base::json::value& config)> setup;
  // Optional: the plug-in's own commands, called as "plugin:<name>|<cmd>".
  CommandHandler commands;
  // Optional: makes this the single-instance plug-in.
  SecondInstanceHook on_second_instance;
};

// Names the framework keeps for its own plug-ins.
[[nodiscard]] bool is_reserved_plugin_name(std::string_view name);

// Checks the plug-in's name; the error is the refusal's text.
[[nodiscard]] std::expected<Plugin, std::string> make_plugin(Plugin plugin);

// The framework's path service, registered as a state by the framework.
class PathResolver {
 public:
  explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}
  // The per-user application data folder: $XDG_DATA_HOME (else
  // $HOME/.local/share) joined with the identifier; "unknown path" when
  // neither gives an absolute folder.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir() const;

 private:
  std::string identifier_;
};

// The process's command line, registered as a state by the framework.
struct LaunchArgs {
  std::vector<std::string> argv;
};

class AppBuilder {
 public:
  AppBuilder& plugin(Plugin plugin);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_page_load(PageLoadHook hook);
  AppBuilder& invoke_handler(CommandHandler handler);

  // Builds the application on `backend` (owned from then on). Plug-ins are
  // initialised in the order they were added.
  [[nodiscard]] std::expected<std::unique_ptr<App>, std::string> build(AppContext context,
                                                                      std::unique_ptr<Backend> backend,
                                                                      std::vector<std::string> argv);

 private:
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  PageLoadHook page_load_;
  CommandHandler command_handler_;
};

// The application handle. Reachable from every thread for the operations
// that say so; the rest belong to the main thread.
class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // --- Shared states (any thread) ---
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    return states_.manage(std::move(state));
  }
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> state() const {
    return states_.template get<T>();
  }

  // --- Events and windows ---
  // Emits `event` with `payload` to the webviews labelled `target_label`.
  // Any thread.
  std::expected<void, std::string> emit_to(std::string_view target_label, std::string_view event,
                                           const base::json::value& payload);
  [[nodiscard]] bool has_window(std::string_view label) const;
  // Whether the webview labelled `label` exists and shows a page: false from
  // the end of its web process until the page loaded again has finished
  // loading. Main thread.
  [[nodiscard]] bool has_page(std::string_view label) const;
  std::expected<void, std::string> window_request(std::string_view label, WindowRequest request);

  // Asks the loop to exit with `code`; the run handler sees the request and
  // may hold it back. Any thread.
  void request_exit(int code);

  [[nodiscard]] AssetScope& asset_scope() { return asset_scope_; }
  [[nodiscard]] DialogService& dialogs() { return backend_->dialogs(); }
  [[nodiscard]] const AppContext& context() const { return context_; }
  [[nodiscard]] Backend& backend() { return *backend_; }

  // Runs the loop with `handler` for run events. Once the loop has ended and
  // the exit event has been handled, the process ends with the loop's exit
  // code through end_process(): command jobs may still be running.
  [[noreturn]] void run(RunEventHandler handler);
  // Installs the run-event handler without entering the loop (tests drive
  // the loop themselves).
  void set_run_handler(RunEventHandler handler) { run_handler_ = std::move(handler); }

  // --- Entry points for the backend (main thread) ---
  void handle_ready();
  void handle_call(Invocation invocation);
  // Returns true when the close is held back.
  bool handle_close_requested(std::string_view window_label);
  void handle_window_destroyed(std::string_view window_label);
  bool handle_navigation(const WebviewInfo& webview, const base::Url& url);
  void handle_page_load(const WebviewInfo& webview, const PageLoadEvent& event);
  // The webview's web process has ended: its page is gone until a page
  // loaded again has finished loading.
  void handle_page_gone(const WebviewInfo& webview);
  void handle_second_instance(std::vector<std::string> args, std::string cwd);

  // The application's own origin (scheme://host) and whether `page_url` is on it.
  [[nodiscard]] bool is_local_page(std::string_view page_url) const;
  [[nodiscard]] const std::vector<Plugin>& plugins() const { return plugins_; }

 private:
  friend class AppBuilder;
  App(AppContext context, std::unique_ptr<Backend> backend);

  void handle_exit_request(std::optional<int> code);
  bool handle_plugin_call(Invocation& invocation);
  bool handle_event_command(std::string_view command, Invocation& invocation);
  void dispatch_run_event(RunEvent& event);

  AppContext context_;
  std::unique_ptr<Backend> backend_;
  StateRegistry states_;
  AssetScope asset_scope_;
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  PageLoadHook page_load_;
  CommandHandler command_handler_;
  RunEventHandler run_handler_;
  bool ready_ = false;
  std::set<std::string, std::less<>> pages_gone_;  // webview labels; main thread
  std::atomic<std::uint32_t> next_event_id_{1};
};

// Ends the process with `code` at once. Children still running are killed
// and reaped and the working files of unfinished jobs removed first
// (platform/exit_cleanup.h); standard output and error are flushed; no exit
// handler and no static destructor runs, because jobs on other threads may
// still use what those would tear down (the crypto library's state among
// them). Nothing that must reach the disk waits for them: every durable
// write is flushed when it is made.
[[noreturn]] void end_process(int code);

// From now on SIGTERM, SIGINT and SIGHUP end the process with the clean-up
// of end_process(), without asking the page, and then by that signal
// (platform/termination_signals.h). Called first in main(), before any
// thread or child exists.
void end_process_on_termination_signals();

// Writes `message` to standard error and ends the process with exit code
// 101, the fatal start-up failure.
[[noreturn]] void fatal_exit(std::string_view message);

}  // namespace framework
