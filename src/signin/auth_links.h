// Sign-in links: the intake of "zor-beta://auth/callback?..." links given at
// launch or by a second launch, the one link that waits for the page, and
// the two commands through which the page fetches and clears it.
//
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/poison_lock.h"
#include "base/url.h"
#include "framework/app.h"
#include "framework/invocation.h"

namespace signin {

struct PendingAuthLink {
  std::uint64_t id = 0;
  std::string url;  // the link's serialization
};

struct AuthLinks {
  std::optional<PendingAuthLink> pending;
  std::uint64_t last_id = 0;
};

struct AuthLinkState {
  base::PoisonLock<AuthLinks> lock;
};

inline constexpr std::string_view kAuthLinkEvent = "zor-auth-link";

// Whether `url` is an acceptable sign-in link.
[[nodiscard]] bool is_acceptable_auth_link(const base::Url& url);

// Validates each link in order and makes the first acceptable one pending
// (or re-announces an identical pending one). Silent on every failure.
void handle_auth_links(framework::App& app, std::vector<base::Url> links);

// In-place commands.
[[nodiscard]] framework::Reply zor_auth_link_pending(framework::App& app, const framework::Invocation& invocation);
[[nodiscard]] framework::Reply zor_auth_link_ack(framework::App& app, const framework::Invocation& invocation);

}  // namespace signin
