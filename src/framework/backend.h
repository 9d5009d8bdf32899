// What a window backend (the real GTK one, or the headless one for tests)
// does for the framework core. The core calls these on the main thread
// unless a method says otherwise.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "framework/app_context.h"
#include "framework/dialogs.h"

namespace framework {

class App;

enum class WindowRequest { kUnminimize, kShow, kFocus };

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once while the application is built, before the loop runs. The
  // backend keeps `app` (it outlives the backend's loop). A second launch of
  // a single-instance application ends the process here.
  virtual std::expected<void, std::string> initialize(App& app) = 0;

  // Runs the event loop until quit(); returns the exit code. The backend
  // calls App::handle_ready() once the loop is ready.
  virtual int run() = 0;
  // Ends the loop; run() returns `code`.
  virtual void quit(int code) = 0;

  virtual std::expected<void, std::string> create_window(const WindowConfig& config) = 0;
  [[nodiscard]] virtual bool has_window(std::string_view label) const = 0;
  virtual std::expected<void, std::string> window_request(std::string_view label, WindowRequest request) = 0;

  // Delivers an event to every webview labelled `target_label`;
  // `payload_json` is the payload as JSON text.
  virtual std::expected<void, std::string> emit(std::string_view target_label, std::string_view event,
                                               const std::string& payload_json) = 0;

  // Runs `work` on the main thread. Callable from any thread.
  virtual void post_to_main(std::function<void()> work) = 0;

  [[nodiscard]] virtual DialogService& dialogs() = 0;
};

}  // namespace framework
