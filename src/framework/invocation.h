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
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

namespace framework {

// A command's answer: a JSON value resolves the page's promise, a text
// rejects it (sent to the page as a JSON string).
using Reply = std::expected<base::json::value, std::string>;

// JSON text a command wrote itself, sent to the page as it stands: an answer
// assembled from texts that are already compact JSON need not be read into
// values and written again. Holds exactly one JSON value, as UTF-8.
struct JsonText {
  std::string text;
};

// The answer of a command that writes its own JSON text.
using TextReply = std::expected<JsonText, std::string>;

// Convenience for failure answers: `return fail("storage_failed");`
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The arguments of a call: normally a JSON value (an object of named
// arguments), or a raw byte payload.
using Payload = std::variant<base::json::value, std::vector<std::uint8_t>>;

// Delivers the single answer of one call. Copies share the channel; only the
// first respond() or respond_text() is delivered, later ones are dropped.
// Thread-safe: the sinks decide on which thread the answer reaches the page.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;
  using TextSink = std::function<void(JsonText)>;

  Responder() = default;
  // A channel of values only: JSON text answers reach `sink` read into a
  // value.
  explicit Responder(Sink sink) : channel_(std::make_shared<Channel>(std::move(sink), nullptr)) {}
  // A channel that takes JSON text as it stands through `text_sink`.
  Responder(Sink sink, TextSink text_sink)
      : channel_(std::make_shared<Channel>(std::move(sink), std::move(text_sink))) {}

  void respond(Reply reply) const {
    if (!claim()) return;
    channel_->sink(std::move(reply));
  }
  void respond_text(TextReply reply) const {
    if (!claim()) return;
    if (!reply) {
      channel_->sink(std::unexpected(std::move(reply.error())));
    } else if (channel_->text_sink) {
      channel_->text_sink(std::move(*reply));
    } else {
      channel_->sink(read_json_text(reply->text));
    }
  }
  [[nodiscard]] bool answered() const { return channel_ && channel_->answered.load(); }

 private:
  struct Channel {
    Channel(Sink s, TextSink t) : sink(std::move(s)), text_sink(std::move(t)) {}
    Sink sink;
    TextSink text_sink;
    std::atomic<bool> answered{false};
  };

  // True for the one answer that is delivered.
  [[nodiscard]] bool claim() const { return channel_ && !channel_->answered.exchange(true); }

  // The value of a command's own JSON text; text that does not read (a
  // broken promise of the command) answers the reader's complaint.
  static Reply read_json_text(std::string_view text) {
    auto value = base::json::parse(text);
    if (!value) return std::unexpected("the command's answer is not JSON: " + value.error());
    return std::move(*value);
  }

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
