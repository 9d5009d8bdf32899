// The close protocol: once the page has registered, every close request of
// window "main" and every exit request is held back and announced with
// "zor-close-requested" until the page answers. While window "main" has no
// page to answer (its web process ended and the page has not loaded again),
// the requests go on; the registration stays.
//
// All users run on the main thread.
#pragma once

#include <cstdint>
#include <optional>

#include "base/poison_lock.h"
#include "framework/app.h"
#include "framework/invocation.h"

namespace shell {

// The fields that CloseState's lock guards; all zero at start.
struct CloseFields {
  std::optional<std::uint64_t> pending_id;  // announced, neither answered nor cancelled
  std::uint64_t last_id = 0;                // ids start at 1 and only grow
  bool registered = false;                  // never cleared
  bool allowed = false;                     // never cleared
};

struct CloseState {
  base::PoisonLock<CloseFields> lock;

  // Called with the lock held, on the fields it guards: the id under which a
  // held-back request is announced, or none when the request is to pass.
  static std::optional<std::uint64_t> next_request(CloseFields& fields);
};

inline constexpr std::string_view kCloseRequestedEvent = "zor-close-requested";

// The application's run-event callback.
void run_event_handler(framework::App& app, framework::RunEvent& event);

// In-place commands.
[[nodiscard]] framework::Reply zor_close_register(framework::App& app, const framework::Invocation& invocation);
[[nodiscard]] framework::Reply zor_close_ready(framework::App& app, const framework::Invocation& invocation);
[[nodiscard]] framework::Reply zor_close_cancel(framework::App& app, const framework::Invocation& invocation);

}  // namespace shell
