/*
 * Builds an application on a HeadlessBackend and plays the page's part in tests. Each call becomes
 * an Invocation whose responder posts the reply to the backend's main-thread queue, and the test
 * thread pumps that queue until the reply fills a shared slot. All slots share one mutex, held by
 * shared pointer so that a responder still pending after a wait keeps it alive.
 */
#include "framework/testing/harness.h"

#include <stdexcept>

namespace framework::testing {

// backend_ is read from the unique_ptr before build() takes ownership, since it cannot be read
// after the move. A failed build throws with the builder's error text, so a constructed Harness
// always holds an app.
Harness::Harness(AppBuilder builder, AppContext context, std::vector<std::string> argv) {
  auto backend = std::make_unique<HeadlessBackend>();
  backend_ = backend.get();
  auto app = builder.build(std::move(context), std::move(backend), std::move(argv));
  if (!app) throw std::runtime_error("building the application failed: " + app.error());
  app_ = std::move(*app);
}

// On the headless backend run() would block pumping until quit() sets an exit code, so the handler
// is installed directly and the ready path is entered by hand.
void Harness::ready(RunEventHandler handler) {
  // Tests never enter run(): they drive the loop themselves.
  app_->set_run_handler(std::move(handler));
  app_->handle_ready();
}

std::shared_ptr<std::optional<Reply>> Harness::start(const std::string& command, Payload args,
                                                     const CallOptions& options) {
  // Code-built payloads carry no repeated member names, so an empty set is passed.
  return start(command, std::move(args), {}, options);
}

std::shared_ptr<std::optional<Reply>> Harness::start(const std::string& command, Payload args,
                                                     base::json::RepeatedMembers repeats, const CallOptions& options) {
  // The slot is shared between the caller and the responder, which may outlive this call; the
  // mutex pointer is copied for the same reason.
  auto pending = std::make_shared<std::optional<Reply>>();
  auto mutex = replies_mutex_;
  Invocation invocation;
  invocation.command = command;
  invocation.caller.webview_label = options.webview_label;
  // When the webview is not a window, the caller's window label keeps the Invocation's default.
  if (options.webview_is_window) invocation.caller.window_label = options.window_label;
  invocation.caller.page_url = options.page_url;
  invocation.payload = std::move(args);
  invocation.repeated_members = std::move(repeats);
  // Answers reach the page on the main thread, as in the real backend.
  HeadlessBackend* backend = backend_;
  // The responder may run on any thread, so it only posts; the slot is written on the test thread,
  // under the mutex, during a pump.
  invocation.responder = Responder([pending, mutex, backend](Reply reply) {
    backend->post_to_main([pending, mutex, reply = std::move(reply)]() mutable {
      std::lock_guard lock(*mutex);
      *pending = std::move(reply);
    });
  });
  // Even an immediate answer is only queued here; it reaches the slot on the next pump.
  app_->handle_call(std::move(invocation));
  return pending;
}

// Waits without limit; the predicate is tested after each round of pumped work.
Reply Harness::wait(const std::shared_ptr<std::optional<Reply>>& pending) {
  backend_->pump_until([&] {
    std::lock_guard lock(*replies_mutex_);
    return pending->has_value();
  });
  std::lock_guard lock(*replies_mutex_);
  return std::move(**pending);
}

std::optional<Reply> Harness::wait_for(const std::shared_ptr<std::optional<Reply>>& pending,
                                      std::chrono::milliseconds limit) {
  // The deadline is fixed once; because pump_until waits at most 5 ms between checks, a 100 ms
  // limit ends after roughly 100 to 105 ms plus the time of the work pumped.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  backend_->pump_until([&] {
    std::lock_guard lock(*replies_mutex_);
    return pending->has_value() || std::chrono::steady_clock::now() >= deadline;
  });
  std::lock_guard lock(*replies_mutex_);
  // A slot that timed out may still be filled by a later pump.
  if (!pending->has_value()) return std::nullopt;
  return std::move(**pending);
}

Reply Harness::call(const std::string& command, base::json::value args, const CallOptions& options) {
  return wait(start(command, std::move(args), options));
}

Reply Harness::call_bytes(const std::string& command, std::vector<std::uint8_t> bytes, const CallOptions& options) {
  return wait(start(command, std::move(bytes), options));
}

// Repeated member names are recorded during parsing so decoders see duplicates as the page channel
// reports them; text that does not parse throws before any invocation starts.
Reply Harness::call_text(const std::string& command, std::string_view args_text, const CallOptions& options) {
  base::json::RepeatedMembers repeats;
  auto args = base::json::parse(args_text, repeats);
  if (!args) throw std::invalid_argument("arguments are not JSON: " + args.error());
  return wait(start(command, std::move(*args), std::move(repeats), options));
}

// Each listed command gets one rule whose only pattern is the glob "main"; a command listed twice
// gets two identical rules, and an empty list admits nothing.
AppContext permissive_context(std::vector<std::string> commands) {
  AppContext context;
  context.config.identifier = "test.app";
  context.config.windows.push_back(WindowConfig{});
  ResolvedAccess table;
  table.has_app_manifest = true;
  for (const auto& command : commands) {
    AccessRule rule;
    rule.window_patterns.push_back(*Glob::compile("main"));
    table.allowed[command].push_back(std::move(rule));
  }
  context.access.emplace(std::move(table));
  return context;
}

}  // namespace framework::testing
