/*
 * Implements the display-less backend and its dialog script. Window labels, events, window
 * requests and the exit code are recorded under one mutex, and the test reads copies of them.
 * Main-thread work queued by post_to_main runs only when the test thread calls pump or pump_until;
 * run() is itself such a pump loop that ends once quit() records a code. ScriptedDialogs answers
 * dialogs from a first-in first-out queue of handlers.
 */
#include "framework/testing/headless_backend.h"

#include <chrono>

namespace framework::testing {

void ScriptedDialogs::push(DialogAnswer answer) {
  // A fixed answer becomes a handler that ignores the request.
  push(Handler([answer = std::move(answer)](const DialogRequest&) { return answer; }));
}

void ScriptedDialogs::push(Handler handler) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(handler));
}

void ScriptedDialogs::push_paths(const std::vector<std::string>& paths) {
  std::vector<DialogItem> items;
  for (const auto& p : paths) items.push_back(DialogItem{DialogItem::Kind::kPath, p});
  push(DialogAnswer(std::optional<std::vector<DialogItem>>(std::move(items))));
}

// The request is recorded before the script is checked, so shown() also lists dialogs that got no
// answer. The handler runs outside the lock, so it may push further answers.
DialogAnswer ScriptedDialogs::show(const DialogRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(request);
    if (script_.empty()) return std::unexpected(std::string("no scripted dialog answer"));
    handler = std::move(script_.front());
    script_.pop_front();
  }
  return handler(request);
}

std::vector<DialogRequest> ScriptedDialogs::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::expected<void, std::string> HeadlessBackend::initialize(App& app) {
  // Only the app pointer is kept; destroy_window uses it to report the closing.
  app_ = &app;
  return {};
}

int HeadlessBackend::run() {
  pump_until([this] {
    std::lock_guard lock(mutex_);
    return exit_code_.has_value();
  });
  std::lock_guard lock(mutex_);
  return *exit_code_;
}

void HeadlessBackend::quit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins; later quits only notify.
  if (!exit_code_) exit_code_ = code;
  wake_.notify_all();
}

std::expected<void, std::string> HeadlessBackend::create_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  // A label already present is left as is, and creation always succeeds.
  windows_.insert(config.label);
  return {};
}

bool HeadlessBackend::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::expected<void, std::string> HeadlessBackend::window_request(std::string_view label, WindowRequest request) {
  std::lock_guard lock(mutex_);
  // Requests for unknown labels fail and are not recorded.
  if (!windows_.contains(label)) return std::unexpected(std::string("window not found"));
  window_requests_.emplace_back(std::string(label), request);
  return {};
}

std::expected<void, std::string> HeadlessBackend::emit(std::string_view target_label, std::string_view event,
                                                      const std::string& payload_json) {
  std::lock_guard lock(mutex_);
  if (fail_emits_) return std::unexpected(std::string("emit failed"));
  events_.push_back(EmittedEvent{std::string(target_label), std::string(event), payload_json});
  return {};
}

void HeadlessBackend::post_to_main(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(work));
  wake_.notify_all();
}

// Items are taken one at a time and run unlocked, so work may post more work, which this same call
// runs before returning the count.
std::size_t HeadlessBackend::pump() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
    ++ran;
  }
}

// The 5 ms wait bound makes conditions not tied to posted work, such as a deadline or an exit
// code, get rechecked regularly.
void HeadlessBackend::pump_until(const std::function<bool()>& done) {
  for (;;) {
    pump();
    if (done()) return;
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !posted_.empty(); });
  }
}

// The label is erased under the lock but the app is told after it is released, so a handler that
// calls back into the backend does not block on the mutex. An unknown label produces no
// notification.
void HeadlessBackend::destroy_window(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    windows_.erase(it);
  }
  if (app_) app_->handle_window_destroyed(label);
}

std::vector<EmittedEvent> HeadlessBackend::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::pair<std::string, WindowRequest>> HeadlessBackend::window_requests() const {
  std::lock_guard lock(mutex_);
  return window_requests_;
}

std::optional<int> HeadlessBackend::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace framework::testing
