// A small application of the framework alone on the GTK backend, for the
// backend's end-to-end tests and the IPC benchmark: commands of its own that
// exercise each road of the backend (answers from other threads, dropped
// answers, byte payloads, events from a worker, the asset scope, native
// dialogs, exit codes, second launches).
//
// Command line: --file NAME=PATH (repeatable) names files the page may ask
// for with `test_files`.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/json_string_writer.h"
#include "framework/command.h"
#include "framework/deep_link.h"
#include "framework/dialog_plugin.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/page_scripts.h"
#include "framework/testing/harness.h"

namespace {

using framework::App;
using framework::Args;
using framework::Invocation;
using framework::Reply;

// Names the page may ask for, filled from the command line before the app is built and shared with
// it as managed state.
struct TestFiles {
  base::json::object files;
};

Reply echo(App&, const Invocation& invocation) { return Args(invocation).value("value"); }

// Sleeps 50 ms before answering; it is listed as a task, so the answer arrives from another thread
// and after a delay.
Reply echo_later(App& app, const Invocation& invocation) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return echo(app, invocation);
}

// Accepts only a raw byte payload; a JSON payload is refused rather than converted.
Reply bytes_length(App&, const Invocation& invocation) {
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&invocation.payload);
  if (bytes == nullptr) return framework::fail("expected a byte payload");
  return base::json::value(bytes->size());
}

// Counts the decoded bytes, so the answer shows whether base64 text survived the trip intact.
Reply base64_length(App&, const Invocation& invocation) {
  auto text = Args(invocation).text_view("data");
  if (!text) return framework::fail(text.error());
  auto decoded = base::base64_decode(*text);
  if (!decoded) return framework::fail("invalid base64");
  return base::json::value(decoded->size());
}

Reply base64_make(App&, const Invocation& invocation) {
  auto size = Args(invocation).u64("size");
  if (!size) return framework::fail(size.error());
  std::vector<std::uint8_t> bytes(*size);
  // A fixed pattern the page can check: the low 8 bits of i*131+7, so byte 0 is 7, byte 1 is 138
  // and byte 2 is 13 (269 mod 256).
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return base::json::base64_string_value(bytes);
}

Reply pick_file(App& app, const Invocation&) {
  framework::DialogRequest request;
  request.kind = framework::DialogKind::kOpenFile;
  request.filters.push_back(framework::DialogFilter{"Videos", {"mp4", "webm"}});
  auto answer = app.dialogs().show(request);
  if (!answer) return framework::fail(answer.error());
  // An empty answer means the user closed the dialog; an error means it could not be shown.
  if (!*answer) return base::json::value("dismissed");
  base::json::array items;
  for (const auto& item : **answer) items.emplace_back(item.text);
  return base::json::value(std::move(items));
}

Reply allow_asset(App& app, const Invocation& invocation) {
  auto path = Args(invocation).text("path");
  if (!path) return framework::fail(path.error());
  app.asset_scope().allow_file(*path);
  return base::json::value(nullptr);
}

// Answers the map filled in main from the --file flags.
Reply test_files(App& app, const Invocation&) { return base::json::value(app.state<TestFiles>()->files); }

Reply emit_from_worker(App& app, const Invocation& invocation) {
  Args args(invocation);
  auto event = args.text("event");
  if (!event) return framework::fail(event.error());
  auto payload = args.value("payload");
  if (!payload) return framework::fail(payload.error());
  // event and payload are copied into the thread because it outlives this call; the command
  // answers null before the worker emits.
  std::thread([&app, event = *event, payload = *payload] { (void)app.emit_to("main", event, payload); }).detach();
  return base::json::value(nullptr);
}

Reply exit_with(App& app, const Invocation& invocation) {
  auto code = Args(invocation).u64("code");
  if (!code) return framework::fail(code.error());
  app.request_exit(static_cast<int>(*code));
  return base::json::value(nullptr);
}

struct Command {
  std::string_view name;
  framework::TaskBody body;
  // Chooses whether dispatch hands the body to spawn_command_task or answers on the calling
  // thread.
  bool task;  // on the task runtime; else answered in place
};

// Every name here is also granted permission in backend_context, so a new entry is callable
// without further setup.
constexpr Command kCommands[] = {
    {"echo", &echo, false},
    {"echo_later", &echo_later, true},
    {"bytes_len", &bytes_length, false},
    {"b64_len", &base64_length, true},
    {"b64_make", &base64_make, true},
    {"pick_file", &pick_file, true},
    {"allow_asset", &allow_asset, false},
    {"test_files", &test_files, false},
    {"emit_from_worker", &emit_from_worker, false},
    {"exit", &exit_with, false},
};

// Answers false for any name not listed, so the framework treats it as unhandled.
bool dispatch(App& app, Invocation&& invocation) {
  // Handled without an answer: the responder dies with the invocation.
  if (invocation.command == "drop") return true;
  for (const auto& command : kCommands) {
    if (command.name != invocation.command) continue;
    if (command.task) {
      // The invocation is moved away here, which is why the loop returns right after instead of
      // touching it again.
      framework::spawn_command_task(app, std::move(invocation), "command_failed", command.body);
    } else {
      invocation.responder.respond(command.body(app, invocation));
    }
    return true;
  }
  return false;
}

// Sends the second launch's arguments and working directory to the main page as one event.
void on_second_launch(App& app, std::vector<std::string> args, std::string cwd) {
  base::json::array list;
  for (auto& arg : args) list.emplace_back(arg);
  base::json::object payload;
  payload["args"] = std::move(list);
  payload["cwd"] = cwd;
  (void)app.emit_to("main", "second-launch", payload);
}

framework::AppContext backend_context() {
  // Grants the event listen and unlisten commands, every name in kCommands, and "drop".
  std::vector<std::string> commands{"plugin:event|listen", "plugin:event|unlisten"};
  for (const auto& command : kCommands) commands.emplace_back(command.name);
  commands.emplace_back("drop");
  framework::AppContext context = framework::testing::permissive_context(std::move(commands));
  context.config.product_name = "ZOR- backend test";
  context.config.identifier = "com.quon.zor.backendtest";
  context.config.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset:; "
      "media-src 'self' asset:";
  // Assumes the permissive context holds at least one window.
  auto& window = context.config.windows.front();
  window.title = "ZOR- backend test";
  window.width = 900;
  window.height = 700;
  context.page_scripts = framework::standard_page_scripts();
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  auto files = std::make_shared<TestFiles>();
  // The bound i+1 < argc guarantees argv[++i] exists, so a trailing --file with no value is
  // ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag != "--file") continue;
    const std::string_view entry = argv[++i];
    const auto eq = entry.find('=');
    // Splits at the first '=', so "a=b=c" maps a to "b=c"; an entry without '=' is skipped and a
    // repeated name keeps its last path.
    if (eq != std::string_view::npos) files->files[entry.substr(0, eq)] = entry.substr(eq + 1);
  }

  framework::AppBuilder builder;
  builder.plugin(framework::single_instance_plugin(&on_second_launch));
  builder.plugin(framework::dialog_plugin());
  // Setup makes the parsed files managed state, which test_files later reads through
  // app.state<TestFiles>().
  builder.setup([files](App& app) -> std::expected<void, std::string> {
    app.manage(files);
    return {};
  });
  builder.invoke_handler(&dispatch);

  framework::gtk::GtkBackendOptions options;
  options.frontend_dir = ZOR_FRONTEND_DIR;
  options.console_messages_to_stdout = true;
  auto app = builder.build(backend_context(), std::make_unique<framework::gtk::GtkBackend>(std::move(options)),
                           std::vector<std::string>(argv, argv + argc));
  if (!app) {
    std::fprintf(stderr, "building the application failed: %s\n", app.error().c_str());
    // A distinct exit code so the end-to-end tests can tell a build failure from a normal run.
    return 101;
  }
  (*app)->run({});
}
