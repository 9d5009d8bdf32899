// One command call from a page: who called, what, with which arguments, and
// the one-shot channel for its answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"

namespace framework {

// A command's answer: a JSON value resolves the page's promise, a text
// rejects it (sent to the page as a JSON string).
using Reply = std::expected<base::json::value, std::string>;

// Convenience for failure answers: `return fail("storage_failed");`
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The arguments of a call: normally a JSON value (an object of named
// arguments), or a raw byte payload.
using Payload = std::variant<base::json::value, std::vector<std::uint8_t>>;

// Delivers the single answer of one call. Copies share the channel; only the
// first respond() is delivered, later ones are dropped. Thread-safe: the
// sink decides on which thread the answer reaches the page.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;

  Responder() = default;
  explicit Responder(Sink sink) : channel_(std::make_shared<Channel>(std::move(sink))) {}

  void respond(Reply reply) const {
    if (!channel_) return;
    if (channel_->answered.exchange(true)) return;
    channel_->sink(std::move(reply));
  }
  [[nodiscard]] bool answered() const { return channel_ && channel_->answered.load(); }

 private:
  struct Channel {
    explicit Channel(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<Channel> channel_;
};

// The calling webview as the framework knows it.
struct CallerInfo {
  std::string webview_label;
  // Label of the window that holds the webview; none when the webview is not
  // the webview of a window.
  std::optional<std::string> window_label;
  // The page's URL at the time of the call.
  std::string page_url;
};

struct Invocation {
  std::string command;
  CallerInfo caller;
  Payload payload;
  Responder responder;
  // Member names the page's text gave twice in one object of a JSON
  // payload, relative to the payload (the payload keeps the last value).
  // Decoders of arguments that must refuse repeats consult it (framework::Args).
  base::json::RepeatedMembers repeated_members = {};
};

}  // namespace framework
