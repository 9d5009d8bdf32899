// A backend without a display, for tests. The test's own thread plays the
// main thread: work posted to the main thread runs when the test pumps.
// Windows, events, window requests and exit requests are recorded; dialogs
// answer from a script the test gives.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/backend.h"

namespace framework::testing {

class ScriptedDialogs : public DialogService {
 public:
  using Handler = std::function<DialogAnswer(const DialogRequest&)>;

  // Answers are used in order, one per dialog shown.
  void push(DialogAnswer answer);
  void push(Handler handler);
  // Shorthands.
  void push_dismissed() { push(DialogAnswer(std::optional<std::vector<DialogItem>>())); }
  void push_paths(const std::vector<std::string>& paths);

  DialogAnswer show(const DialogRequest& request) override;

  [[nodiscard]] std::vector<DialogRequest> shown() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Handler> script_;
  std::vector<DialogRequest> shown_;
};

struct EmittedEvent {
  std::string target;
  std::string event;
  std::string payload_json;
};

class HeadlessBackend : public Backend {
 public:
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

  // --- Test controls (test thread) ---
  // Runs the main-thread work posted so far; returns how many items ran.
  std::size_t pump();
  // Pumps until `done()` holds (checked after each wake-up).
  void pump_until(const std::function<bool()>& done);
  void destroy_window(std::string_view label);

  ScriptedDialogs& scripted_dialogs() { return dialogs_; }
  [[nodiscard]] std::vector<EmittedEvent> events() const;
  [[nodiscard]] std::vector<std::pair<std::string, WindowRequest>> window_requests() const;
  [[nodiscard]] std::optional<int> exit_code() const;
  // Makes emit() fail, to test callers that ignore emission failures.
  void fail_emits(bool fail) { fail_emits_ = fail; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
  std::set<std::string, std::less<>> windows_;
  std::vector<EmittedEvent> events_;
  std::vector<std::pair<std::string, WindowRequest>> window_requests_;
  std::optional<int> exit_code_;
  bool fail_emits_ = false;
  ScriptedDialogs dialogs_;
  App* app_ = nullptr;
};

}  // namespace framework::testing
