#include "framework/gtk/ipc_channel.h"

#include <memory>

#include "base/base64.h"
#include "base/json.h"
#include "framework/gtk/main_thread.h"

namespace framework::gtk {
namespace {

// @LABELS@ and @KEY@ are replaced by JSON values.
constexpr std::string_view kBridgeScript = R"js((function () {
  'use strict';
  if (window.__ZOR_INTERNALS__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.__zor_ipc;
  if (!channel) return;
  // Held here, so that a page replacing window.webkit cannot reroute calls.
  const post = channel.postMessage.bind(channel);
  const key = @KEY@;
  const listeners = new Map();
  let lastHandlerId = 0;

  function toBase64(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  function invoke(cmd, args) {
    let message;
    try {
      if (args instanceof ArrayBuffer) {
        message = JSON.stringify({ key, cmd, bytes: toBase64(new Uint8Array(args)) });
      } else if (ArrayBuffer.isView(args)) {
        message = JSON.stringify({ key, cmd, bytes: toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) });
      } else {
        message = JSON.stringify({ key, cmd, args: args === undefined ? {} : args });
      }
    } catch (e) {
      return Promise.reject(e);
    }
    return post(message).then((answer) => {
      const [ok, value] = JSON.parse(answer);
      if (ok) return value;
      throw value;
    });
  }

  function emit(event, payloadText) {
    const forEvent = listeners.get(event);
    if (!forEvent || forEvent.size === 0) return;
    const payload = JSON.parse(payloadText);
    for (const [id, handler] of Array.from(forEvent)) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '__ZOR_INTERNALS__', {
    value: Object.freeze({
      invoke,
      emit,
      metadata: Object.freeze(@LABELS@),
      nextHandlerId: () => ++lastHandlerId,
      addListener(event, id, handler) {
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, handler);
      },
      removeListener(event, id) {
        const forEvent = listeners.get(event);
        if (forEvent) forEvent.delete(id);
      },
      convertFileSrc(filePath, protocol = 'asset') {
        return `${protocol}://localhost/${encodeURIComponent(filePath)}`;
      },
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

// Runs in the page with `event` and `payload` as parameters (data, never
// spliced into the code).
constexpr char kEmitBody[] =
    "const internals = window.__ZOR_INTERNALS__;\n"
    "if (internals) internals.emit(event, payload);";

constexpr std::string_view kUnanswered = "the command ended without an answer";

// GLib and JavaScriptCore want valid UTF-8; text from the file system may
// not be.
std::string valid_utf8(std::string text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  char* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

// The reply object of one page call. Created and answered on the main
// thread; may be destroyed on any thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (reply_ == nullptr) return;
    // Dropped without an answer: still give the page its one answer.
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    post_to_main_thread([reply, context] {
      send(reply, context, reply_envelope(std::unexpected(std::string(kUnanswered))));
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // Main thread.
  void deliver(const std::string& envelope) {
    if (reply_ == nullptr) return;
    send(reply_, context_, envelope);
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

 private:
  static void send(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(context, valid_utf8(envelope).c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

std::string bridge_script(std::string_view window_label, std::string_view webview_label, std::string_view key) {
  base::json::object labels;
  labels["windowLabel"] = boost::json::string(window_label);
  labels["webviewLabel"] = boost::json::string(webview_label);
  std::string script(kBridgeScript);
  auto fill = [&script](std::string_view marker, const base::json::value& value) {
    script.replace(script.find(marker), marker.size(), base::json::write_compact(value));
  };
  fill("@LABELS@", labels);
  fill("@KEY@", boost::json::string(key));
  return script;
}

std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text) {
  base::json::RepeatedMembers repeats;
  auto parsed = base::json::parse(text, repeats);
  if (!parsed) return std::unexpected("invalid IPC message: " + parsed.error());
  const auto* object = parsed->if_object();
  const auto* command = object ? object->if_contains("cmd") : nullptr;
  if (command == nullptr || !command->is_string()) {
    return std::unexpected(std::string("invalid IPC message: no command name"));
  }
  IpcMessage message;
  message.command = std::string(command->get_string());
  if (const auto* key = object->if_contains("key"); key != nullptr && key->is_string()) {
    message.key = std::string(key->get_string());
  }
  if (const auto* bytes = object->if_contains("bytes")) {
    auto decoded = bytes->is_string() ? base::base64_decode(bytes->get_string()) : std::nullopt;
    if (!decoded) return std::unexpected(std::string("invalid IPC message: malformed byte payload"));
    message.payload = std::move(*decoded);
  } else if (const auto* args = object->if_contains("args")) {
    message.payload = *args;
    message.repeated_members = base::json::repeats_within(repeats, "/args");
  } else {
    message.payload = base::json::object();
  }
  return message;
}

std::string reply_envelope(const Reply& reply) {
  std::string out = reply ? "[true," : "[false,";
  base::json::append_compact(out, reply ? *reply : base::json::value(boost::json::string(reply.error())));
  out.push_back(']');
  return out;
}

void dispatch_page_message(App& app, CallerInfo caller, std::string_view key, JSCValue* message,
                           WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  std::expected<IpcMessage, std::string> parsed = std::unexpected(std::string("invalid IPC message: not a text"));
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    parsed = parse_ipc_message(text);
    g_free(text);
  }
  if (parsed && parsed->key != key) parsed = std::unexpected(std::string("invalid IPC message: not from the page's bridge"));
  if (!parsed) {
    pending->deliver(reply_envelope(std::unexpected(std::move(parsed.error()))));
    return;
  }
  Invocation invocation;
  invocation.command = std::move(parsed->command);
  invocation.caller = std::move(caller);
  invocation.payload = std::move(parsed->payload);
  invocation.repeated_members = std::move(parsed->repeated_members);
  invocation.responder = Responder([pending](Reply answer) {
    // Serialized on the answering thread; only the hand-over needs the main one.
    run_on_main_thread([pending, envelope = reply_envelope(answer)] { pending->deliver(envelope); });
  });
  app.handle_call(std::move(invocation));
}

void dispatch_page_event(WebKitWebView* view, std::string_view event, std::string_view payload_json) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "event", "s", valid_utf8(std::string(event)).c_str());
  g_variant_dict_insert(&arguments, "payload", "s", valid_utf8(std::string(payload_json)).c_str());
  webkit_web_view_call_async_javascript_function(
      view, kEmitBody, -1, g_variant_dict_end(&arguments), /*world_name=*/nullptr, /*source_uri=*/nullptr,
      /*cancellable=*/nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        // A page that is loading or gone misses the event; nothing to report.
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
      },
      nullptr);
}

}  // namespace framework::gtk
