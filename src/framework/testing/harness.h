// Drives an application on the headless backend: builds it, makes it ready,
// and calls commands the way a page would, waiting for their answers.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/testing/headless_backend.h"

namespace framework::testing {

struct CallOptions {
  std::string window_label = "main";
  std::string webview_label = "main";
  bool webview_is_window = true;
  std::string page_url = "app://localhost/index.html";
};

class Harness {
 public:
  // Builds `builder` on a headless backend. Does not make it ready.
  Harness(AppBuilder builder, AppContext context, std::vector<std::string> argv = {"app"});

  App& app() { return *app_; }
  HeadlessBackend& backend() { return *backend_; }

  // Creates the configured windows, runs the setup hook, then the ready event.
  void ready(RunEventHandler handler = {});

  // Calls `command` with `args` (a JSON object) and waits for its answer,
  // running main-thread work meanwhile.
  Reply call(const std::string& command, base::json::value args = base::json::object(),
             const CallOptions& options = {});
  // Starts a call and returns at once; `wait` gets the answer.
  std::shared_ptr<std::optional<Reply>> start(const std::string& command, Payload args = base::json::object(),
                                              const CallOptions& options = {});
  Reply wait(const std::shared_ptr<std::optional<Reply>>& pending);
  // As wait(), but gives up after `limit`: nullopt when no answer came.
  std::optional<Reply> wait_for(const std::shared_ptr<std::optional<Reply>>& pending,
                                std::chrono::milliseconds limit);

  // Calls with a raw byte payload.
  Reply call_bytes(const std::string& command, std::vector<std::uint8_t> bytes, const CallOptions& options = {});

  // Calls with arguments given as JSON text, read as the page channel reads
  // a message: member names repeated in one object are noted for the
  // decoders. Throws on text that is not JSON.
  Reply call_text(const std::string& command, std::string_view args_text, const CallOptions& options = {});

 private:
  std::shared_ptr<std::optional<Reply>> start(const std::string& command, Payload args,
                                              base::json::RepeatedMembers repeats, const CallOptions& options);

  std::unique_ptr<App> app_;
  HeadlessBackend* backend_;
  std::shared_ptr<std::mutex> replies_mutex_ = std::make_shared<std::mutex>();
};

// An application context with one window "main" and an access table that
// admits every command from window "main" on the app origin.
[[nodiscard]] AppContext permissive_context(std::vector<std::string> commands);

}  // namespace framework::testing
