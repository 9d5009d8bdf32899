/*
 * Builds the application from its builder's parts and routes every backend callback: readiness,
 * command calls, window closes and destruction, navigation, page loads, second launches and exit
 * requests. Run events reach the run handler only once ready_ is set at the end of handle_ready,
 * so earlier events are dropped. Command calls pass the access check before reaching the event
 * commands, a plug-in or the command handler. The process always ends through end_process, which
 * cleans up for a bounded time and then calls _Exit.
 */
#include "framework/app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "framework/args.h"
#include "platform/exit_cleanup.h"
#include "platform/termination_signals.h"

namespace framework {
namespace {

// "plugin:event|..." calls are answered here before any plug-in is looked up.
constexpr std::string_view kEventPlugin = "event";
// How long the end of the process waits for its killed children to be gone.
constexpr std::chrono::milliseconds kExitCleanupBound{2000};

// Accepts only ASCII letters, digits and "-/:_": "file:saved" passes, "file saved" and "" fail.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Exact names are reserved, plus anything with the "core:" prefix: "core:x" is reserved, "corex"
// is not.
bool is_reserved_plugin_name(std::string_view name) {
  static constexpr std::string_view kReserved[] = {"core", "app", "event", "image", "menu",
                                                  "path", "resources", "tray", "webview", "window"};
  for (auto reserved : kReserved) {
    if (name == reserved) return true;
  }
  return name.starts_with("core:");
}

std::expected<Plugin, std::string> make_plugin(Plugin plugin) {
  if (plugin.name.empty()) return std::unexpected(std::string("PluginInitialization(\"\", \"empty plugin name\")"));
  if (is_reserved_plugin_name(plugin.name)) {
    return std::unexpected("ReservedName(\"" + plugin.name + "\")");
  }
  return plugin;
}

// XDG_DATA_HOME counts only when set, non-empty and absolute; otherwise an absolute HOME gives
// HOME/.local/share. With HOME=/home/u and no XDG_DATA_HOME the result is
// /home/u/.local/share/<identifier>; an empty or relative HOME gives "unknown path".
std::expected<std::filesystem::path, std::string> PathResolver::app_data_dir() const {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0' &&
                                                      std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && std::filesystem::path(home).is_absolute()) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::unexpected(std::string("unknown path"));
  }
  return base / identifier_;
}

// --- AppBuilder ---

AppBuilder& AppBuilder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_page_load(PageLoadHook hook) {
  page_load_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

std::expected<std::unique_ptr<App>, std::string> AppBuilder::build(AppContext context,
                                                                  std::unique_ptr<Backend> backend,
                                                                  std::vector<std::string> argv) {
  // The builder's hooks and plug-ins are moved out, so a builder is good for one build.
  std::unique_ptr<App> app(new App(std::move(context), std::move(backend)));
  app->setup_ = std::move(setup_);
  app->page_load_ = std::move(page_load_);
  app->command_handler_ = std::move(command_handler_);
  app->plugins_ = std::move(plugins_);

  // The framework's own managed states come first.
  app->manage(std::make_shared<PathResolver>(app->context_.config.identifier));
  app->manage(std::make_shared<LaunchArgs>(LaunchArgs{std::move(argv)}));
  for (const auto& file : app->context_.config.asset_scope) app->asset_scope_.allow_file(file);

  // The backend comes up before the plug-ins: a second launch of a
  // single-instance application ends there.
  if (auto ok = app->backend_->initialize(*app); !ok) return std::unexpected(ok.error());

  // Plug-in setups run in registration order and the first failure ends the build, discarding the
  // application.
  for (const auto& plugin : app->plugins_) {
    if (!plugin.setup) continue;
    const base::json::value* config = app->context_.config.plugins.if_contains(plugin.name);
    // Static so the reference handed to setup stays valid; a plug-in with no config entry gets a
    // JSON null.
    static const base::json::value kNull;
    if (auto ok = plugin.setup(*app, config ? *config : kNull); !ok) {
      return std::unexpected("PluginInitialization(\"" + plugin.name + "\", \"" + ok.error() + "\")");
    }
  }
  return app;
}

// --- App ---

App::App(AppContext context, std::unique_ptr<Backend> backend)
    : context_(std::move(context)), backend_(std::move(backend)) {}

// The backend goes first: its callbacks and worker threads reach the
// application's members (the asset scope, the states).
App::~App() { backend_.reset(); }

// Blocks until the backend's loop ends; the exit event then reaches the handler only if the
// application became ready. end_process never returns, so static destructors and atexit handlers
// do not run.
void App::run(RunEventHandler handler) {
  set_run_handler(std::move(handler));
  const int code = backend_->run();
  RunEvent exit_event{RunEvent::Kind::kExit, {}, code};
  dispatch_run_event(exit_event);
#if defined(__SANITIZE_ADDRESS__)
  // The leak check would run among the exit handlers that are skipped here.
  __lsan_do_leak_check();
#endif
  end_process(code);
}

void App::dispatch_run_event(RunEvent& event) {
  if (ready_ && run_handler_) run_handler_(*this, event);
}

// Windows flagged create_at_start are created before the setup hook, and either failing ends the
// process with code 101. ready_ is set after setup, so the first event the run handler sees is
// kReady.
void App::handle_ready() {
  for (const auto& window : context_.config.windows) {
    if (!window.create_at_start) continue;
    if (auto ok = backend_->create_window(window); !ok) fatal_exit("Failed to setup app: " + ok.error());
  }
  if (setup_) {
    if (auto ok = setup_(*this); !ok) {
      fatal_exit("Failed to setup app: error encountered during setup hook: " + ok.error());
    }
  }
  ready_ = true;
  RunEvent event{RunEvent::Kind::kReady, {}, {}};
  dispatch_run_event(event);
}

bool App::is_local_page(std::string_view page_url) const {
  auto url = base::Url::parse(page_url);
  // A URL with an explicit port is never local.
  if (!url || url->port()) return false;
  // Only the custom scheme the backend serves itself: an http(s) page on the
  // local app host would come from whatever server answers that name.
  return url->scheme() == kAppScheme && url->host() == kAppSchemeHost;
}

// With no access authority every command is refused. The responder and command name are copied
// before the invocation is moved away, so a command that finds no handler, or one whose handler
// returns false, can still be answered with the not-found text.
void App::handle_call(Invocation invocation) {
  const CallOrigin origin{
      .command = invocation.command,
      .window_label = invocation.caller.window_label ? std::string_view(*invocation.caller.window_label) : "",
      .webview_label = invocation.caller.webview_label,
      .local = is_local_page(invocation.caller.page_url),
      .page_url = invocation.caller.page_url,
  };
  if (!context_.access) {
    invocation.responder.respond(fail(not_allowed_text(invocation.command)));
    return;
  }
  if (auto admitted = context_.access->check(origin); !admitted) {
    invocation.responder.respond(fail(std::move(admitted.error())));
    return;
  }
  if (invocation.command.starts_with("plugin:")) {
    Responder responder = invocation.responder;
    const std::string command = invocation.command;
    if (!handle_plugin_call(invocation)) responder.respond(fail(not_found_text(command)));
    return;
  }
  Responder responder = invocation.responder;
  const std::string command = invocation.command;
  if (!command_handler_ || !command_handler_(*this, std::move(invocation))) {
    responder.respond(fail(not_found_text(command)));
  }
}

bool App::handle_plugin_call(Invocation& invocation) {
  // "plugin:<name>|<command>"
  std::string_view rest = std::string_view(invocation.command).substr(7);
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  const std::string_view plugin_name = rest.substr(0, bar);
  const std::string_view command = rest.substr(bar + 1);

  if (plugin_name == kEventPlugin) return handle_event_command(command, invocation);
  // Only the first plug-in with that name and a command function receives the call, with the
  // command shortened to the part after '|'.
  for (const auto& plugin : plugins_) {
    if (plugin.name == plugin_name && plugin.commands) {
      Invocation inner = std::move(invocation);
      inner.command = std::string(command);
      return plugin.commands(*this, std::move(inner));
    }
  }
  return false;
}

// listen checks the event name, then the handler id, and answers a fresh listener id; unlisten
// only checks its arguments and answers null. Any other event command returns false and is
// answered as not found.
bool App::handle_event_command(std::string_view command, Invocation& invocation) {
  Args args(invocation);
  Reply reply;
  if (command == "listen") {
    // The page keeps its handlers; the framework hands out listener ids.
    auto event = args.text("event");
    // The handler argument is read only when the event name was; the 0 fills the unused branch.
    auto handler = event ? args.u64("handler") : std::expected<std::uint64_t, std::string>(0);
    if (!event) {
      reply = fail(std::move(event.error()));
    } else if (!is_valid_event_name(*event)) {
      reply = fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    } else if (!handler) {
      reply = fail(std::move(handler.error()));
    } else {
      reply = base::json::value(next_event_id_.fetch_add(1));
    }
  } else if (command == "unlisten") {
    auto event = args.text("event");
    auto id = event ? args.u64("eventId") : std::expected<std::uint64_t, std::string>(0);
    if (!event) {
      reply = fail(std::move(event.error()));
    } else if (!id) {
      reply = fail(std::move(id.error()));
    } else {
      reply = base::json::value(nullptr);
    }
  } else {
    return false;
  }
  invocation.responder.respond(std::move(reply));
  return true;
}

bool App::handle_close_requested(std::string_view window_label) {
  RunEvent event{RunEvent::Kind::kWindowCloseRequested, std::string(window_label), {}};
  dispatch_run_event(event);
  // Before the application is ready no handler sees the request.
  return event.held_back();
}

// Only configured window labels are checked: while any of them still exists, nothing happens.
void App::handle_window_destroyed(std::string_view) {
  for (const auto& window : context_.config.windows) {
    if (backend_->has_window(window.label)) return;
  }
  // The last window is gone: that is an exit request without a code.
  handle_exit_request(std::nullopt);
}

void App::request_exit(int code) {
  // The exit is handled on the backend's main loop, not on the calling thread.
  backend_->post_to_main([this, code] { handle_exit_request(code); });
}

void App::handle_exit_request(std::optional<int> code) {
  RunEvent event{RunEvent::Kind::kExitRequested, {}, code};
  dispatch_run_event(event);
  // A request held back by the run handler keeps the application running; a request without a code
  // quits with 0.
  if (!event.held_back()) backend_->quit(code.value_or(0));
}

bool App::handle_navigation(const WebviewInfo& webview, const base::Url& url) {
  // Plug-ins are asked in registration order and the first refusal blocks the navigation.
  for (const auto& plugin : plugins_) {
    if (plugin.on_navigation && !plugin.on_navigation(webview, url)) return false;
  }
  return true;
}

void App::handle_page_load(const WebviewInfo& webview, const PageLoadEvent& event) {
  // A finished load clears the page-gone mark before the page-load hook runs.
  if (event.kind == PageLoadEvent::Kind::kFinished) pages_gone_.erase(webview.label);
  if (page_load_) page_load_(*this, webview, event);
}

void App::handle_page_gone(const WebviewInfo& webview) { pages_gone_.insert(webview.label); }

// Only the first plug-in with a second-instance hook receives the arguments.
void App::handle_second_instance(std::vector<std::string> args, std::string cwd) {
  for (const auto& plugin : plugins_) {
    if (plugin.on_second_instance) {
      plugin.on_second_instance(*this, std::move(args), std::move(cwd));
      return;
    }
  }
}

std::expected<void, std::string> App::emit_to(std::string_view target_label, std::string_view event,
                                              const base::json::value& payload) {
  return backend_->emit(target_label, event, base::json::write_compact(payload));
}

bool App::has_window(std::string_view label) const { return backend_->has_window(label); }

// True while the window exists and its page has not been reported gone since its last finished
// load.
bool App::has_page(std::string_view label) const { return has_window(label) && !pages_gone_.contains(label); }

std::expected<void, std::string> App::window_request(std::string_view label, WindowRequest request) {
  return backend_->window_request(label, request);
}

// Waits at most kExitCleanupBound for cleanup, then flushes stdout and stderr because _Exit
// flushes nothing and skips atexit handlers and static destructors.
void end_process(int code) {
  platform::clean_up_before_exit(kExitCleanupBound);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void end_process_on_termination_signals() { platform::end_on_termination_signals(kExitCleanupBound); }

// Writes the message and a newline to stderr and ends the process with code 101.
void fatal_exit(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  end_process(101);
}

}  // namespace framework
