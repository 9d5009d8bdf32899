// The yardstick of the bridge benchmark: a bare GTK + WebKitGTK program with
// no framework and no shell, doing the page work the benchmark measures the
// way the engine's own interfaces do it at the least cost.
//
// It shows bench/webview/bare.html on a custom scheme of its own and answers
// three script message handlers with reply:
//   upload    a Base64 text: decodes it, answers the byte count;
//   download  a byte count: answers that many bytes as Base64 text;
//   echo      an object: answers its member "value".
// The native work (decoding, encoding) is the same code the program's own
// bench commands run, so the two programs differ only in their bridge.
// The page's console goes to standard output; the program ends when the page
// posts to "done", or with exit code 1 after two minutes.
//
// Command line: bare_webview PAGE_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/base64.h"

namespace {

constexpr char kScheme[] = "bare";
constexpr guint kTimeoutSeconds = 120;

std::string page_dir;

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string name = path != nullptr ? path : "";
  const char* type = name.ends_with(".js") ? "text/javascript" : "text/html; charset=utf-8";
  GError* error = nullptr;
  gchar* contents = nullptr;
  gsize length = 0;
  // Only plain names inside the page folder.
  if (name.find("..") == std::string::npos && name.size() > 1 &&
      g_file_get_contents((page_dir + name).c_str(), &contents, &length, &error)) {
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  if (error == nullptr) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer(WebKitScriptMessageReply* reply, JSCValue* value) {
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean on_upload(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(message);
  auto bytes = base::base64_decode(text);
  g_free(text);
  answer(reply, jsc_value_new_number(jsc_value_get_context(message), bytes ? static_cast<double>(bytes->size()) : -1));
  return TRUE;
}

gboolean on_download(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(jsc_value_to_double(message)));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::string text = base::base64_encode(bytes);
  answer(reply, jsc_value_new_string(jsc_value_get_context(message), text.c_str()));
  return TRUE;
}

gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  answer(reply, jsc_value_object_get_property(message, "value"));
  return TRUE;
}

gboolean on_done(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  answer(reply, jsc_value_new_null(jsc_value_get_context(message)));
  gtk_main_quit();
  return TRUE;
}

void add_handler(WebKitUserContentManager* content, const char* name, GCallback callback) {
  const std::string signal = std::string("script-message-with-reply-received::") + name;
  g_signal_connect(content, signal.c_str(), callback, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PAGE_DIR\n", argv[0]);
    return 2;
  }
  page_dir = argv[1];
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, &serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_handler(content, "upload", G_CALLBACK(on_upload));
  add_handler(content, "download", G_CALLBACK(on_download));
  add_handler(content, "echo", G_CALLBACK(on_echo));
  add_handler(content, "done", G_CALLBACK(on_done));

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "bare://localhost/bare.html");
  gtk_widget_show_all(window);

  bool timed_out = false;
  g_timeout_add_seconds(
      kTimeoutSeconds,
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  gtk_main();
  std::fflush(stdout);
  if (timed_out) std::fprintf(stderr, "the page did not finish within %u s\n", kTimeoutSeconds);
  return timed_out ? 1 : 0;
}
