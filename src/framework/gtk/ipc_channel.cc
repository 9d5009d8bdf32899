#include "framework/gtk/ipc_channel.h"

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "base/base64.h"
#include "base/json.h"
#include "base/json_string_writer.h"
#include "base/utf8.h"
#include "framework/gtk/main_thread.h"

namespace framework::gtk {
namespace {

// @LABELS@, @KEY@ and @LONG_TEXT@ are replaced by JSON values.
constexpr std::string_view kBridgeScript = R"js((function () {
  'use strict';
  if (window.__ZOR_INTERNALS__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.__zor_ipc;
  if (!channel) return;
  // Held here, so that a page replacing window.webkit cannot reroute calls.
  const post = channel.postMessage.bind(channel);
  const key = @KEY@;
  const longText = @LONG_TEXT@;
  const listeners = new Map();
  let lastHandlerId = 0;

  function toBase64(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  // The JSON text {key, cmd, args}. Long texts among the named arguments
  // are left out of it and posted beside it, as they are: [text, long
  // text, ...], their names listed in the member "long". Only well-formed
  // texts without U+0000 travel so: the native side reads them as C strings,
  // and JavaScriptCore's UTF-8 of a lone surrogate is cut short, where JSON
  // escapes both.
  function namedArguments(cmd, args) {
    if (args === null || typeof args !== 'object' || Array.isArray(args) || typeof args.toJSON === 'function') {
      return JSON.stringify({ key, cmd, args });
    }
    // Most calls hold no long text: their arguments are written as they
    // are, without a copy.
    const names = Object.keys(args);
    const isLong = (value) => typeof value === 'string' && value.length >= longText;
    if (!names.some((name) => isLong(args[name]))) return JSON.stringify({ key, cmd, args });
    // The others are read member by member into an object without a
    // prototype, so that a member named __proto__ stays a member.
    const rest = Object.create(null);
    const long = [];
    const texts = [];
    for (const name of names) {
      const value = args[name];
      if (isLong(value) && value.isWellFormed() && !value.includes('\0')) {
        long.push(name);
        texts.push(value);
      } else {
        rest[name] = value;
      }
    }
    if (long.length === 0) return JSON.stringify({ key, cmd, args: rest });
    return [JSON.stringify({ key, cmd, args: rest, long }), ...texts];
  }

  function invoke(cmd, args) {
    let message;
    try {
      if (args instanceof ArrayBuffer) {
        message = JSON.stringify({ key, cmd, bytes: toBase64(new Uint8Array(args)) });
      } else if (ArrayBuffer.isView(args)) {
        message = JSON.stringify({ key, cmd, bytes: toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) });
      } else {
        message = namedArguments(cmd, args === undefined ? {} : args);
      }
    } catch (e) {
      return Promise.reject(e);
    }
    return post(message).then((answer) => {
      // A one-string answer comes as that string in an array of its own.
      if (typeof answer !== 'string') return answer[0];
      const envelope = JSON.parse(answer);
      if (envelope[0]) return envelope[1];
      throw envelope[1];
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

constexpr std::string_view kNotFromBridge = "invalid IPC message: not from the page's bridge";
constexpr std::string_view kNoCommand = "invalid IPC message: no command name";
constexpr std::string_view kMalformedArguments = "invalid IPC message: malformed arguments";
constexpr std::string_view kMalformedBytes = "invalid IPC message: malformed byte payload";

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// GLib and JavaScriptCore want valid UTF-8; text from the file system may
// not be.
std::string valid_utf8(std::string_view text) {
  return base::is_valid_utf8(text) ? std::string(text) : base::utf8_lossy(text);
}

// A JSCValue this code holds a reference to.
class JsValue {
 public:
  explicit JsValue(JSCValue* value) : value_(value) {}
  JsValue(const JsValue&) = delete;
  JsValue& operator=(const JsValue&) = delete;
  ~JsValue() {
    if (value_ != nullptr) g_object_unref(value_);
  }
  JSCValue* get() const { return value_; }

 private:
  JSCValue* value_;
};

// The length property of a string or array.
std::size_t js_length(JSCValue* value) {
  JsValue length(jsc_value_object_get_property(value, "length"));
  const double units = jsc_value_to_double(length.get());
  return units > 0 ? static_cast<std::size_t>(units) : 0;
}

// The UTF-8 text of a JavaScript string, read once. (The text comes in
// memory from the C library, which reuses what the last call freed: the
// engine's own byte buffers come with fresh pages each time, which costs a
// megabyte text more than the conversion.)
class JsText {
 public:
  // Nullopt when `value` is no string.
  static std::optional<JsText> of(JSCValue* value) {
    if (!jsc_value_is_string(value)) return std::nullopt;
    return JsText(jsc_value_to_string(value));
  }
  // As of(), and also nullopt when the UTF-8 came out short.
  static std::optional<JsText> whole(JSCValue* value) {
    auto text = of(value);
    if (text && !text->is_whole(value)) return std::nullopt;
    return text;
  }
  JsText(JsText&& other) noexcept
      : text_(std::exchange(other.text_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  JsText(const JsText&) = delete;
  JsText& operator=(const JsText&) = delete;
  ~JsText() { g_free(text_); }

  std::string_view view() const { return std::string_view(text_ != nullptr ? text_ : "", size_); }

  // True when this is all of `value`, the string it was read from:
  // JavaScriptCore's UTF-8 stops at a lone surrogate and the C string at
  // U+0000, and a cut text must not pass for the one the page sent.
  bool is_whole(JSCValue* value) const { return base::utf16_length(view()) == js_length(value); }

 private:
  explicit JsText(char* text) : text_(text), size_(text != nullptr ? std::strlen(text) : 0) {}
  char* text_;
  std::size_t size_;
};

std::optional<JsText> whole_text_at(JSCValue* array, unsigned index) {
  JsValue element(jsc_value_object_get_property_at_index(array, index));
  return JsText::whole(element.get());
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
      send(reply, new_js_string(context, reply_envelope(std::unexpected(std::string(kUnanswered)))));
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // Main thread. `envelope` is a reply_envelope() text.
  void deliver(std::string_view envelope) {
    if (reply_ == nullptr) return;
    send(reply_, new_js_string(context_, envelope));
    release();
  }

  // Main thread. A one-string answer, sent as the string in an array, so
  // that the page neither has it escaped nor reads it as JSON.
  void deliver_string(std::string_view text) {
    if (reply_ == nullptr) return;
    GPtrArray* elements = g_ptr_array_new_with_free_func(g_object_unref);
    g_ptr_array_add(elements, new_js_string(context_, text));
    send(reply_, jsc_value_new_array_from_garray(context_, elements));
    g_ptr_array_unref(elements);
    release();
  }

 private:
  // Sends `value` and drops it.
  static void send(WebKitScriptMessageReply* reply, JSCValue* value) {
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  void release() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

JSCValue* new_js_string(JSCContext* context, std::string_view text) {
  const bool short_text = text.size() < kLongTextLength;
  const bool valid = short_text && base::is_valid_utf8(text);
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  if (valid || text.empty() || (!short_text && js_length(value) > 0)) return value;
  g_object_unref(value);
  const std::string repaired = base::utf8_lossy(text);
  bytes = g_bytes_new_static(repaired.data(), repaired.size());
  value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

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
  fill("@LONG_TEXT@", kLongTextLength);
  return script;
}

std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text) {
  base::json::RepeatedMembers repeats;
  auto parsed = base::json::parse(text, repeats);
  if (!parsed) return std::unexpected("invalid IPC message: " + parsed.error());
  auto* object = parsed->if_object();
  const auto* command = object ? object->if_contains("cmd") : nullptr;
  if (command == nullptr || !command->is_string()) return refuse(kNoCommand);
  IpcMessage message;
  message.command = std::string(command->get_string());
  if (const auto* key = object->if_contains("key"); key != nullptr && key->is_string()) {
    message.key = std::string(key->get_string());
  }
  if (const auto* bytes = object->if_contains("bytes")) {
    auto decoded = bytes->is_string() ? base::base64_decode(bytes->get_string()) : std::nullopt;
    if (!decoded) return refuse(kMalformedBytes);
    message.payload = std::move(*decoded);
    return message;
  }
  if (const auto* long_texts = object->if_contains("long")) {
    const auto* names = long_texts->if_array();
    if (names == nullptr) return refuse(kMalformedArguments);
    for (const auto& name : *names) {
      if (!name.is_string()) return refuse(kMalformedArguments);
      message.long_texts.emplace_back(name.get_string());
    }
  }
  if (auto* args = object->if_contains("args")) {
    message.payload = std::move(*args);
    message.repeated_members = base::json::repeats_within(repeats, "/args");
  } else {
    message.payload = base::json::object();
  }
  return message;
}

std::expected<IpcMessage, std::string> read_ipc_message(JSCValue* message, std::string_view key) {
  // The JSON text alone, or in an array with the long texts after it.
  const bool with_long_texts = !jsc_value_is_string(message) && jsc_value_is_array(message);
  JsValue text_value(with_long_texts ? jsc_value_object_get_property_at_index(message, 0)
                                     : JSC_VALUE(g_object_ref(message)));
  auto text = JsText::of(text_value.get());
  if (!text) return refuse(kNotFromBridge);
  auto read = parse_ipc_message(text->view());
  if (read && read->key != key) return refuse(kNotFromBridge);
  if (!read) return read;
  // JSON.stringify escapes U+0000 and lone surrogates; a text holding
  // either after its JSON value was not written so, and the value read from
  // its cut front is not the message.
  if (!text->is_whole(text_value.get())) return refuse(kMalformedArguments);

  // Only now, from the page's own bridge, are the long texts read.
  const std::size_t count = with_long_texts ? js_length(message) - 1 : 0;
  if (read->long_texts.size() != count) return refuse(kMalformedArguments);
  if (count == 0) return read;
  auto* object = std::get_if<base::json::value>(&read->payload) != nullptr
                     ? std::get<base::json::value>(read->payload).if_object()
                     : nullptr;
  if (object == nullptr) return refuse(kMalformedArguments);
  for (std::size_t i = 0; i < count; ++i) {
    auto long_text = whole_text_at(message, static_cast<unsigned>(i + 1));
    if (!long_text) return refuse(kMalformedArguments);
    boost::json::string member(long_text->view(), object->storage());
    if (!object->emplace(read->long_texts[i], std::move(member)).second) return refuse(kMalformedArguments);
  }
  read->long_texts.clear();
  return read;
}

std::string reply_envelope(const Reply& reply) {
  std::string out = reply ? "[true," : "[false,";
  if (reply) {
    base::json::append_compact(out, *reply);
  } else {
    base::json::append_string_lossy(out, reply.error());
  }
  out.push_back(']');
  return out;
}

std::string reply_envelope(const JsonText& text) {
  std::string out;
  out.reserve(text.text.size() + 7);
  out.append("[true,").append(text.text).push_back(']');
  return out;
}

void dispatch_page_message(App& app, CallerInfo caller, std::string_view key, JSCValue* message,
                           WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  auto read = read_ipc_message(message, key);
  if (!read) {
    pending->deliver(reply_envelope(std::unexpected(std::move(read.error()))));
    return;
  }
  Invocation invocation;
  invocation.command = std::move(read->command);
  invocation.caller = std::move(caller);
  invocation.payload = std::move(read->payload);
  invocation.repeated_members = std::move(read->repeated_members);
  // Answers are written on the answering thread; only the hand-over needs
  // the main one.
  invocation.responder = Responder(
      [pending](Reply answer) {
        if (answer && answer->is_string()) {
          run_on_main_thread([pending, answer = std::move(*answer)] { pending->deliver_string(answer.get_string()); });
          return;
        }
        run_on_main_thread([pending, envelope = reply_envelope(answer)] { pending->deliver(envelope); });
      },
      [pending](JsonText text) {
        run_on_main_thread([pending, envelope = reply_envelope(text)] { pending->deliver(envelope); });
      });
  app.handle_call(std::move(invocation));
}

void dispatch_page_event(WebKitWebView* view, std::string_view event, std::string_view payload_json) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "event", "s", valid_utf8(event).c_str());
  g_variant_dict_insert(&arguments, "payload", "s", valid_utf8(payload_json).c_str());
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
