/*
 * Runs the application on GTK and WebKit. initialize sets the media player's environment and
 * registers the GApplication. Then it either hands this launch to a running instance and exits, or
 * checks the display and starts the media server; run spins the loop until quit. Each window lives
 * in windows_ as a WebviewWindow, keyed by label under windows_mutex_, and its address is the data
 * of every signal it connects, so disconnect removes them together. The web context is built for
 * the first window and serves the app and asset schemes, while handlers forward into App hooks
 * through main_thread_boundary.
 */
#include "framework/gtk/gtk_backend.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "base/uuid.h"
#include "framework/gtk/app_protocol.h"
#include "framework/gtk/asset_media_protocol.h"
#include "framework/gtk/asset_protocol.h"
#include "framework/gtk/backend_application.h"
#include "framework/gtk/ipc_channel.h"
#include "framework/gtk/main_thread.h"
#include "framework/gtk/program_folder.h"
#include "platform/private_storage.h"

namespace framework::gtk {

// One window and its webview; both carry the same label.
struct GtkBackend::WebviewWindow {
  // The static signal handlers receive only the entry, and they reach the App through this
  // pointer.
  GtkBackend* backend = nullptr;
  std::string label;
  std::string ipc_key;  // see bridge_script()
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;

  // Both fields of WebviewInfo carry the label.
  [[nodiscard]] WebviewInfo info() const { return WebviewInfo{label, label}; }
};

namespace {

void add_page_script(WebKitUserContentManager* content, const std::string& source) {
  // Injected into the top frame only, at document start, so it runs before the page's own scripts.
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void apply_size_limits(GtkWindow* window, const WindowConfig& config) {
  GdkGeometry hints{};
  int mask = 0;
  if (config.min_width || config.min_height) {
    // A minimum side left unset gets 0, so that side has no lower bound.
    hints.min_width = config.min_width.value_or(0);
    hints.min_height = config.min_height.value_or(0);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    // A maximum side left unset gets the largest short, 32767: max_width 800 alone yields a limit
    // of 800 by 32767.
    hints.max_width = config.max_width.value_or(std::numeric_limits<short>::max());
    hints.max_height = config.max_height.value_or(std::numeric_limits<short>::max());
    mask |= GDK_HINT_MAX_SIZE;
  }
  // No hints are set when no limit is configured, so GTK's defaults stay.
  if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

// The default window icon: 16x16 RGBA, used where it lies.
void apply_default_icon(GtkWindow* window, std::span<const std::uint8_t> rgba) {
  constexpr int kSide = 16;
  // Any length other than 16 x 16 x 4 = 1024 bytes leaves the window without this icon.
  if (rgba.size() != static_cast<std::size_t>(kSide * kSide * 4)) return;
  // Rows are 64 bytes apart, which is 16 pixels of 4 bytes each.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, /*has_alpha=*/TRUE,
                                             /*bits_per_sample=*/8, kSide, kSide, kSide * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

// WebKit's media player reaches asset-scope files through the backend's
// GStreamer source element (asset_media_protocol.h). The web processes
// inherit these: the protocol must be on the player's allow list, the
// plug-in folder on GStreamer's path, and the socket named. Set before any
// thread that could read the environment exists.
void prepare_media_environment(const std::filesystem::path& plugin_dir, const std::string& socket_name) {
  // Puts the value in front of an existing non-empty one: a GST_PLUGIN_PATH of "/opt/a" plus "/p"
  // becomes "/p:/opt/a". An unset or empty variable is simply set.
  auto prepend = [](const char* variable, const std::string& value, char separator) {
    std::string joined = value;
    if (const char* existing = std::getenv(variable); existing != nullptr && *existing != '\0') {
      joined = value + separator + existing;
    }
    setenv(variable, joined.c_str(), /*overwrite=*/1);
  };
  prepend("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", std::string(kAssetScheme), ',');
  // GStreamer splits its path at ':', so the name of a folder that holds one
  // would put other folders on it; such a layout goes without the plug-in.
  if (plugin_dir.string().find(':') == std::string::npos) {
    prepend("GST_PLUGIN_PATH", plugin_dir.string(), ':');
  } else {
    std::fprintf(stderr, "the media plug-in folder %s holds ':', which GStreamer's search path cannot carry; "
                 "asset videos will not play\n", plugin_dir.c_str());
  }
  // Overwritten rather than prepended, so that only this server's socket is named.
  setenv(kAssetMediaSocketVariable, socket_name.c_str(), /*overwrite=*/1);
}

// The web engine keeps the page's storage, caches and the like in folders of
// its own, named after the program, which it creates with the umask's
// modes. They are made the user's alone before the engine looks at them
// (an existing wider one is narrowed); what the engine creates inside is
// then out of others' reach whatever its modes. Where the program's name is
// unknown the engine picks its folders itself.
WebKitWebsiteDataManager* private_website_data() {
  const char* program = g_get_prgname();
  // With no name, or with a name holding '/', which would not name a single folder, the engine's
  // own defaults are used.
  if (program == nullptr || *program == '\0' || std::string_view(program).find('/') != std::string_view::npos) {
    return webkit_website_data_manager_new(nullptr);
  }
  const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / program;
  const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / program;
  for (const auto& folder : {data, cache}) {
    auto made = platform::create_private_folders(folder);
    // Narrowing runs only after creation succeeds; either failure is reported, and the folder is
    // still handed to the engine.
    if (made) made = platform::restrict_folder_to_owner(folder);
    if (!made) {
      std::fprintf(stderr, "the web engine's folder %s stays open to other users: %s\n", folder.c_str(),
                   made.error().message().c_str());
    }
  }
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                         nullptr);
}

}  // namespace

std::vector<std::string> forwarded_arguments(const std::vector<std::string>& argv) {
  std::string joined;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) joined.push_back('|');
    joined.append(argv[i]);
  }
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto bar = joined.find('|', start);
    out.push_back(joined.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

GtkBackend::GtkBackend(GtkBackendOptions options)
    : options_(std::move(options)), dialogs_([this] { return dialog_parent(); }) {}

GtkBackend::~GtkBackend() {
  // No callback may reach a half-destroyed backend or application.
  for (auto& [label, window] : windows_) disconnect(*window);
  if (application_ != nullptr) {
    // Removes the command-line handler before the application is released.
    g_signal_handlers_disconnect_by_data(application_, this);
    g_object_unref(application_);
  }
  // Created only by web_context(), so it may still be null.
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

std::expected<void, std::string> GtkBackend::initialize(App& app) {
  app_ = &app;
  // Created first, because its socket name goes into the environment prepared below.
  media_server_ = std::make_unique<AssetMediaServer>();
  auto folder = program_folder();
  if (!folder) return std::unexpected(folder.error());
  options_.frontend_dir = beside(*folder, options_.frontend_dir);
  const std::filesystem::path plugin_dir =
      options_.media_plugin_dir.empty() ? std::filesystem::path(ZOR_MEDIA_PLUGIN_DIR) : options_.media_plugin_dir;
  prepare_media_environment(beside(*folder, plugin_dir), media_server_->socket_name());

  bool single_instance = false;
  // Single-instance mode is used only when some plugin handles second instances; otherwise every
  // launch runs alone under G_APPLICATION_NON_UNIQUE.
  for (const auto& plugin : app.plugins()) single_instance = single_instance || plugin.on_second_instance != nullptr;
  const std::string& identifier = app.context().config.identifier;
  // Without single-instance mode an invalid identifier is tolerated, and the application is then
  // created with no id.
  const bool valid_id = g_application_id_is_valid(identifier.c_str());
  if (single_instance && !valid_id) return std::unexpected("invalid application identifier: " + identifier);
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (single_instance ? 0 : G_APPLICATION_NON_UNIQUE));
  auto launch = app.state<LaunchArgs>();
  application_ = new_backend_application(valid_id ? identifier.c_str() : nullptr, flags,
                                         launch ? launch->argv : std::vector<std::string>{});
  g_signal_connect(application_, "command-line", G_CALLBACK(on_command_line), this);

  // Registration needs no display: only the primary instance opens one, in
  // its start-up.
  GError* error = nullptr;
  // In the primary instance this runs the start-up, which is where the display is tried.
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected("cannot register the application: " + message);
  }
  if (g_application_get_is_remote(G_APPLICATION(application_))) {
    // Another instance runs: it receives this launch's arguments and working
    // directory in its command-line handler. No window exists here, and the
    // exit skips the teardown a full run would need.
    (void)run_backend_application(application_);
    end_process(0);
  }
  // Checked only after registration, since the primary's start-up is what opens the display; an
  // unset DISPLAY appears as an empty name in the message.
  if (!backend_application_has_display(application_)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display: ") + (display != nullptr ? display : ""));
  }
  // The media server gets the asset scope only once this process is known to be the primary one
  // with a display.
  return media_server_->start(app.asset_scope());
}

int GtkBackend::run() {
  // The loop runs until quit(), whatever windows come and go.
  g_application_hold(G_APPLICATION(application_));
  (void)run_backend_application(application_);
  return exit_code_;
}

void GtkBackend::quit(int code) {
  // Stored before the loop is asked to stop, so run() returns it.
  exit_code_ = code;
  if (application_ != nullptr) g_application_quit(G_APPLICATION(application_));
}

int GtkBackend::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  main_thread_boundary([&] {
    // A local command line is this process's own launch, which arrives when run starts the loop.
    if (!g_application_command_line_get_is_remote(command_line)) {
      // This process's own launch: the loop is about to run.
      if (!backend->ready_) {
        backend->ready_ = true;
        backend->app_->handle_ready();
      }
      return;
    }
    const char* cwd = g_application_command_line_get_cwd(command_line);
    // A remote command line comes from a second launch; its arguments and its working directory
    // (empty when unknown) go to the App.
    backend->app_->handle_second_instance(forwarded_arguments(launch_arguments(command_line)),
                                          cwd != nullptr ? cwd : "");
  });
  // The second process's exit code.
  return 0;
}

WebKitWebContext* GtkBackend::web_context() {
  // Created once, then shared by every window's view.
  if (web_context_ != nullptr) return web_context_;
  WebKitWebsiteDataManager* data = private_website_data();
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string app_scheme(kAppScheme);
  const std::string asset_scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(
      web_context_, app_scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) {
        auto* backend = static_cast<GtkBackend*>(self);
        main_thread_boundary([&] {
          // Frontend files are served from the folder resolved in initialize, under the configured
          // content security policy.
          serve_app_request(request, backend->options_.frontend_dir,
                            backend->app_->context().config.content_security_policy);
        });
      },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      web_context_, asset_scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) {
        auto* backend = static_cast<GtkBackend*>(self);
        // Each asset request is checked against the App's asset scope as it stands at that moment.
        main_thread_boundary([&] { serve_asset_request(request, backend->app_->asset_scope()); });
      },
      this, nullptr);
  // Secure, so that the page is a secure context and may load its assets
  // without mixed-content blocking.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.c_str());
  return web_context_;
}

std::expected<void, std::string> GtkBackend::create_window(const WindowConfig& config) {
  // Labels are unique: a second window with the same label is refused before anything is created.
  if (has_window(config.label)) return std::unexpected("a window labelled `" + config.label + "` already exists");
  auto entry = std::make_unique<WebviewWindow>();
  entry->backend = this;
  entry->label = config.label;
  // A fresh random key for each window, given to the page in the bridge script and passed along
  // with each of its messages to dispatch_page_message.
  entry->ipc_key = base::uuid_v4();

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_application_add_window(application_, window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  apply_size_limits(window, config);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_focus_on_map(window, config.focus);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  apply_default_icon(window, app_->context().default_window_icon);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge script is added first, then the context's page scripts, then each plugin's
  // non-empty script.
  add_page_script(content, bridge_script(config.label, config.label, entry->ipc_key));
  for (const auto& script : app_->context().page_scripts) add_page_script(content, script);
  for (const auto& plugin : app_->plugins()) {
    if (!plugin.page_script.empty()) add_page_script(content, plugin.page_script);
  }
  const std::string handler(kIpcHandlerName);
  const std::string signal = "script-message-with-reply-received::" + handler;
  // The detailed signal name limits this handler to messages sent to kIpcHandlerName, and it is
  // connected before that name is registered.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), entry.get());
  // The with-reply form lets on_script_message answer through a WebKitScriptMessageReply.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);

  // Every view shares the one web context, which the first window creates.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_messages_to_stdout);
  // Every signal here carries the entry as data, which is how disconnect finds them.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), entry.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), entry.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), entry.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), entry.get());

  // The entry lives on the heap, so the address given to the signals stays valid after it moves
  // into the map.
  entry->window = window;
  entry->view = view;
  entry->content = content;
  {
    std::lock_guard lock(windows_mutex_);
    // Inserted under the lock, since has_window, window_request, deliver_event and dialog_parent
    // read the map under it.
    windows_.emplace(config.label, std::move(entry));
  }

  // Maximize and fullscreen are requested before the window is shown.
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  webkit_web_view_load_uri(view, window_page_url(app_->context().config, config).c_str());
  // The view is shown even while the window stays hidden, so a later show of the window displays
  // it.
  gtk_widget_show(GTK_WIDGET(view));
  if (config.visible) {
    gtk_widget_show(GTK_WIDGET(window));
    if (config.focus) gtk_window_present(window);
  }
  return {};
}

void GtkBackend::disconnect(WebviewWindow& window) {
  // Removes every handler whose data is this entry from all three objects, so no signal can reach
  // the entry once it is freed.
  g_signal_handlers_disconnect_by_data(window.window, &window);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(window.content, &window);
}

gboolean GtkBackend::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<WebviewWindow*>(data);
  bool held_back = false;
  // The App decides whether the close goes ahead; returning TRUE keeps GTK from destroying the
  // window.
  main_thread_boundary([&] { held_back = window->backend->app_->handle_close_requested(window->label); });
  return held_back ? TRUE : FALSE;
}

void GtkBackend::on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WebviewWindow*>(data);
  GtkBackend* backend = window->backend;
  std::unique_ptr<WebviewWindow> owned;
  {
    std::lock_guard lock(backend->windows_mutex_);
    auto it = backend->windows_.find(window->label);
    // Nothing happens if the label is no longer in the map.
    if (it == backend->windows_.end()) return;
    owned = std::move(it->second);
    backend->windows_.erase(it);
  }
  // Handlers are removed before the App is told. The entry is freed when `owned` leaves scope,
  // after the notification has used its label.
  disconnect(*owned);
  main_thread_boundary([&] { backend->app_->handle_window_destroyed(owned->label); });
}

gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  // Only navigation and new-window decisions are judged; for any other decision, returning FALSE
  // leaves WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* window = static_cast<WebviewWindow*>(data);
  bool allowed = false;
  main_thread_boundary([&] {
    // Both judged types are navigation policy decisions, so the cast holds.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto url = base::Url::parse(uri != nullptr ? uri : "");
    // A URL that does not parse is refused without asking the App.
    allowed = url && window->backend->app_->handle_navigation(window->info(), *url);
  });
  if (allowed) return FALSE;  // WebKit's own handling goes on
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
  PageLoadEvent::Kind kind;
  // Only the start and the finish of a load reach the App; redirected and committed events are
  // dropped.
  if (load_event == WEBKIT_LOAD_STARTED) {
    kind = PageLoadEvent::Kind::kStarted;
  } else if (load_event == WEBKIT_LOAD_FINISHED) {
    kind = PageLoadEvent::Kind::kFinished;
  } else {
    return;
  }
  auto* window = static_cast<WebviewWindow*>(data);
  main_thread_boundary([&] {
    const char* uri = webkit_web_view_get_uri(view);
    // An unknown URI is passed on as an empty string.
    window->backend->app_->handle_page_load(window->info(), PageLoadEvent{kind, uri != nullptr ? uri : ""});
  });
}

void GtkBackend::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
  auto* window = static_cast<WebviewWindow*>(data);
  std::fprintf(stderr, "the page of window `%s` ended (web process termination reason %d)\n",
               window->label.c_str(), static_cast<int>(reason));
  main_thread_boundary([&] { window->backend->app_->handle_page_gone(window->info()); });
  // Bring the application back: a new web process loads the page again, and
  // the page-load hook sees that load like any other.
  webkit_web_view_reload(view);
}

gboolean GtkBackend::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                       gpointer data) {
  auto* window = static_cast<WebviewWindow*>(data);
  main_thread_boundary([&] {
    const char* uri = webkit_web_view_get_uri(window->view);
    // The caller is named by the window label and by the view's current URI, which is empty when
    // there is none.
    CallerInfo caller{window->label, window->label, uri != nullptr ? uri : ""};
    dispatch_page_message(*window->backend->app_, std::move(caller), window->ipc_key, message, reply);
  });
  return TRUE;  // answered, now or later, through the reply object
}

bool GtkBackend::has_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  return windows_.contains(label);
}

std::expected<void, std::string> GtkBackend::window_request(std::string_view label, WindowRequest request) {
  GtkWindow* window = nullptr;
  {
    std::lock_guard lock(windows_mutex_);
    // Only the pointer is read under the lock; the GTK call runs after the lock is released.
    if (auto it = windows_.find(label); it != windows_.end()) window = it->second->window;
  }
  if (window == nullptr) return std::unexpected("window `" + std::string(label) + "` not found");
  switch (request) {
    case WindowRequest::kUnminimize:
      gtk_window_deiconify(window);
      break;
    case WindowRequest::kShow:
      gtk_widget_show(GTK_WIDGET(window));
      break;
    case WindowRequest::kFocus:
      gtk_window_present(window);
      break;
  }
  return {};
}

std::expected<void, std::string> GtkBackend::emit(std::string_view target_label, std::string_view event,
                                                  const std::string& payload_json) {
  // The label, event name and payload are copied into the work, since the caller's string views
  // need not outlive it.
  run_on_main_thread([this, target = std::string(target_label), name = std::string(event), payload_json] {
    deliver_event(target, name, payload_json);
  });
  // Always reports success; deliver_event drops a missing target without an error.
  return {};
}

void GtkBackend::deliver_event(const std::string& target_label, const std::string& event,
                               const std::string& payload_json) {
  WebKitWebView* view = nullptr;
  {
    std::lock_guard lock(windows_mutex_);
    if (auto it = windows_.find(target_label); it != windows_.end()) view = it->second->view;
  }
  // A window destroyed in the meantime is absent from the map, and the event is dropped.
  if (view != nullptr) dispatch_page_event(view, event, payload_json);
}

void GtkBackend::post_to_main(std::function<void()> work) { post_to_main_thread(std::move(work)); }

GtkWindow* GtkBackend::dialog_parent() {
  std::lock_guard lock(windows_mutex_);
  // The window labelled "main" is preferred; otherwise the map's first entry is used, or null when
  // there is no window.
  if (auto it = windows_.find("main"); it != windows_.end()) return it->second->window;
  return windows_.empty() ? nullptr : windows_.begin()->second->window;
}

}  // namespace framework::gtk
