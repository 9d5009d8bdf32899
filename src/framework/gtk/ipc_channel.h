// The page <-> native channel of a webview. The page side is the bridge
// script, which defines `window.__ZOR_INTERNALS__` (the transport of the
// framework's page scripts); the native side is a script message handler
// with reply. A call is posted as a JSON text; an answer is a JSON text the
// bridge parses, or, for a command that answers with one string, that
// string in an array of its own. Either way an answer is data and never
// runs as code.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "framework/app.h"
#include "framework/invocation.h"

namespace framework::gtk {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kIpcHandlerName = "__zor_ipc";

// The bridge script for a webview with these labels. Installed first, at
// document start, in the main frame only. `key` is a random text of the
// webview's own that every message carries: WebKit offers the message
// handler to every frame of the page and does not say which one posted, so
// the key is what shows a call comes from the main frame's bridge (a frame
// of another origin cannot read it).
[[nodiscard]] std::string bridge_script(std::string_view window_label, std::string_view webview_label,
                                        std::string_view key);

// Texts at least this long among a call's named arguments are posted
// beside the JSON text of the other arguments, as they are, so that neither
// side writes or reads them as JSON (Base64 payloads above all).
inline constexpr std::size_t kLongTextLength = 65536;

// A call as the bridge posts it: the JSON text {"key": key, "cmd": name,
// "args": value} or, for a raw byte payload, {"key": key, "cmd": name,
// "bytes": "<Base64>"}. When the named arguments hold long texts, these are
// left out of "args", named in "long": [name, ...], and posted after the
// JSON text in an array: [text, long text, ...].
struct IpcMessage {
  std::string key;
  std::string command;
  Payload payload;
  base::json::RepeatedMembers repeated_members = {};  // within the payload
  // The names of the long texts that follow the JSON text, in their order.
  std::vector<std::string> long_texts;
};
[[nodiscard]] std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text);

// Reads a posted call, with its long texts joined to the other arguments.
// The JSON text goes through base::json::parse; the long texts are read only
// once the message has shown the webview's `key`. Main thread
// (JavaScriptCore).
[[nodiscard]] std::expected<IpcMessage, std::string> read_ipc_message(JSCValue* message, std::string_view key);

// The text the bridge turns into the promise's outcome: "[true,<value>]"
// resolves with the value, "[false,<error text as a JSON string>]" rejects
// with the text.
[[nodiscard]] std::string reply_envelope(const Reply& reply);
// The same for JSON text a command wrote itself.
[[nodiscard]] std::string reply_envelope(const JsonText& text);

// A JavaScript string of UTF-8 `text`, which may hold NUL. Text that is not
// valid UTF-8, which JavaScriptCore would make an empty string, comes out
// with every ill-formed sequence replaced by U+FFFD. Main thread.
[[nodiscard]] JSCValue* new_js_string(JSCContext* context, std::string_view text);

// Hands one page message to `app` as an invocation from `caller`; a message
// without the webview's `key` is rejected and reaches nothing. The reply
// object is kept until the call's one answer has been delivered, on the
// main thread, whichever thread answers; a call whose responder is dropped
// unanswered is rejected rather than left pending. Main thread.
void dispatch_page_message(App& app, CallerInfo caller, std::string_view key, JSCValue* message,
                           WebKitScriptMessageReply* reply);

// Delivers an event to the page of `view` through the bridge; the payload
// travels as text and is parsed by the page. Main thread.
void dispatch_page_event(WebKitWebView* view, std::string_view event, std::string_view payload_json);

}  // namespace framework::gtk
