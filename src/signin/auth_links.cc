/*
 * Admits sign-in links into a single pending slot and lets the main window fetch and clear it.
 * handle_auth_links filters links through is_acceptable_auth_link and keeps at most one pending
 * link under the state's lock. It numbers links from a counter that only grows and announces the
 * id to window "main". The page then calls zor_auth_link_pending for the link and
 * zor_auth_link_ack with its id, which empties the slot for the next link.
 */
#include "signin/auth_links.h"

#include <limits>

#include "framework/command.h"

namespace signin {
namespace {

constexpr std::size_t kMaxLinkBytes = 2048;
constexpr std::size_t kMaxCodeBytes = 512;
constexpr std::size_t kFlowIdBytes = 32;

bool has_non_token_char(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return true;
  }
  return false;
}

bool has_non_hex_char(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!ok) return true;
  }
  return false;
}

}  // namespace

bool is_acceptable_auth_link(const base::Url& url) {
  if (url.href().size() > kMaxLinkBytes) return false;
  if (url.scheme() != "zor-beta" || url.host() != "auth" || url.path() != "/callback") return false;
  if (!url.username().empty() || !url.password().empty() || url.port() || url.fragment()) return false;
  bool has_code = false;
  bool has_flow_id = false;
  const auto pairs = url.query() ? base::parse_form_urlencoded(*url.query())
                                 : std::vector<std::pair<std::string, std::string>>();
  for (const auto& [name, value] : pairs) {
    if (name == "code") {
      if (has_code || value.empty() || value.size() > kMaxCodeBytes || has_non_token_char(value)) return false;
      has_code = true;
    } else if (name == "sb_flow_id") {
      // The flow id, when present, is exactly 32 hex digits of either case.
      if (has_flow_id || value.size() != kFlowIdBytes || has_non_hex_char(value)) return false;
      has_flow_id = true;
    } else {
      return false;
    }
  }
  return has_code;
}

void handle_auth_links(framework::App& app, std::vector<base::Url> links) {
  auto state = app.state<AuthLinkState>();
  if (!state) return;
  auto locked = state->lock.lock();
  if (!locked) return;
  AuthLinks& links_state = **locked;
  for (const auto& link : links) {
    if (!is_acceptable_auth_link(link)) continue;
    std::uint64_t id = 0;
    // A free slot takes the link with the next id, so ids start at 1; once the counter reaches its
    // maximum no further link is admitted.
    if (!links_state.pending) {
      if (links_state.last_id == std::numeric_limits<std::uint64_t>::max()) continue;
      id = ++links_state.last_id;
      links_state.pending = PendingAuthLink{id, link.href()};
    } else if (links_state.pending->url == link.href()) {
      id = links_state.pending->id;
    } else {
      continue;
    }
    // Failures of the event and of the window requests are deliberately ignored.
    (void)app.emit_to("main", kAuthLinkEvent, base::json::value(id));
    if (app.has_window("main")) {
      (void)app.window_request("main", framework::WindowRequest::kShow);
      (void)app.window_request("main", framework::WindowRequest::kFocus);
    }
  }
}

framework::Reply zor_auth_link_pending(framework::App& app, const framework::Invocation& invocation) {
  auto window = framework::caller_window(invocation);
  if (!window) return framework::fail(window.error());
  auto state = framework::require_state<AuthLinkState>(app, invocation);
  if (!state) return framework::fail(state.error());
  // Caller and state are resolved first, so their errors come before the denial; only window
  // "main" may read the pending link.
  if (*window != "main") return framework::fail("auth_link_denied");
  auto locked = (*state)->lock.lock();
  if (!locked) return framework::fail("auth_link_failed");
  const auto& pending = (*locked)->pending;
  if (!pending) return base::json::value(nullptr);
  base::json::object answer;
  answer["id"] = pending->id;
  answer["url"] = pending->url;
  return base::json::value(std::move(answer));
}

framework::Reply zor_auth_link_ack(framework::App& app, const framework::Invocation& invocation) {
  auto window = framework::caller_window(invocation);
  if (!window) return framework::fail(window.error());
  auto state = framework::require_state<AuthLinkState>(app, invocation);
  if (!state) return framework::fail(state.error());
  auto id = framework::Args(invocation).u64("id");
  if (!id) return framework::fail(id.error());
  if (*window != "main") return framework::fail("auth_link_denied");
  auto locked = (*state)->lock.lock();
  if (!locked) return framework::fail("auth_link_failed");
  auto& pending = (*locked)->pending;
  // Only the pending id clears the slot; an old or repeated acknowledgement answers
  // "auth_link_stale" and leaves any pending link in place.
  if (!pending || pending->id != *id) return framework::fail("auth_link_stale");
  pending.reset();
  return base::json::value(nullptr);
}

}  // namespace signin
