#include "shell/close_protocol.h"

#include "framework/command.h"

namespace shell {

std::optional<std::uint64_t> CloseState::next_request(CloseFields& fields) {
  if (!fields.registered || fields.allowed) return std::nullopt;
  if (fields.pending_id) return fields.pending_id;
  ++fields.last_id;
  fields.pending_id = fields.last_id;
  return fields.pending_id;
}

void run_event_handler(framework::App& app, framework::RunEvent& event) {
  using Kind = framework::RunEvent::Kind;
  const bool close_of_main = event.kind == Kind::kWindowCloseRequested && event.window_label == "main";
  if (!close_of_main && event.kind != Kind::kExitRequested) return;
  // With no page in window "main" (its web process has ended, or the window
  // is gone) nothing could answer the announcement: the request goes on.
  if (!app.has_page("main")) return;

  auto state = app.state<CloseState>();
  if (!state) framework::fatal_exit("state not managed: shell::CloseState");
  auto locked = state->lock.lock();
  if (!locked) {
    // A poisoned protocol can no longer decide: keep the application open.
    event.hold_back();
    return;
  }
  const auto id = CloseState::next_request(**locked);
  if (!id) return;
  event.hold_back();
  (void)app.emit_to("main", kCloseRequestedEvent, base::json::value(*id));
}

namespace {

// Decodes window, state and (when `with_id`) "id" in that order, then checks
// the window. On success `*state` and `*id` are set.
framework::Reply decode_close_call(framework::App& app, const framework::Invocation& invocation, bool with_id,
                                   std::shared_ptr<CloseState>* state, std::uint64_t* id) {
  auto window = framework::caller_window(invocation);
  if (!window) return framework::fail(window.error());
  auto found = framework::require_state<CloseState>(app, invocation);
  if (!found) return framework::fail(found.error());
  if (with_id) {
    auto decoded = framework::Args(invocation).u64("id");
    if (!decoded) return framework::fail(decoded.error());
    *id = *decoded;
  }
  if (*window != "main") return framework::fail("close_denied");
  *state = std::move(*found);
  return base::json::value(nullptr);
}

}  // namespace

framework::Reply zor_close_register(framework::App& app, const framework::Invocation& invocation) {
  std::shared_ptr<CloseState> state;
  if (auto decoded = decode_close_call(app, invocation, /*with_id=*/false, &state, nullptr); !decoded) return decoded;
  auto locked = state->lock.lock();
  if (!locked) return framework::fail("close_failed");
  (*locked)->registered = true;
  const auto pending = (*locked)->pending_id;
  if (!pending) return base::json::value(nullptr);
  return base::json::value(*pending);
}

namespace {

// The shared road of zor_close_ready and zor_close_cancel: `act` runs, with
// the lock held, only when "id" names the pending request and closing has
// not been allowed yet.
template <typename Act>
framework::Reply answer_pending_request(framework::App& app, const framework::Invocation& invocation, Act act) {
  std::shared_ptr<CloseState> state;
  std::uint64_t id = 0;
  if (auto decoded = decode_close_call(app, invocation, /*with_id=*/true, &state, &id); !decoded) return decoded;
  auto locked = state->lock.lock();
  if (!locked) return framework::fail("close_failed");
  CloseFields& fields = **locked;
  if (!fields.pending_id || *fields.pending_id != id || fields.allowed) return framework::fail("stale_close_request");
  act(fields);
  return base::json::value(nullptr);
}

}  // namespace

framework::Reply zor_close_ready(framework::App& app, const framework::Invocation& invocation) {
  auto reply = answer_pending_request(app, invocation, [](CloseFields& fields) { fields.allowed = true; });
  // Requested after the lock is released: the run callback takes it again.
  if (reply) app.request_exit(0);
  return reply;
}

framework::Reply zor_close_cancel(framework::App& app, const framework::Invocation& invocation) {
  // last_id stays, so the next held-back request gets a new id.
  return answer_pending_request(app, invocation, [](CloseFields& fields) { fields.pending_id.reset(); });
}

}  // namespace shell
