/*
 * Builds and runs the application: run_app registers four plugins and the start-up, page-load and
 * command hooks on an AppBuilder, then has the configuration built on a separate thread with an 8
 * MiB stack. It builds the application from that configuration and hands control to the event
 * loop. Start-up failures end in fatal_exit rather than an error return.
 */
#include "shell/run_app.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "base/os_error.h"
#include "export/page_load_reset.h"
#include "framework/app.h"
#include "framework/deep_link.h"
#include "framework/dialog_plugin.h"
#include "shell/app_config.h"
#include "shell/close_protocol.h"
#include "shell/dispatcher.h"
#include "shell/navigation_guard.h"
#include "shell/second_instance.h"
#include "shell/setup_app.h"

namespace shell {
namespace {

constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;
constexpr char kContextThreadName[] = "app-context";

// Validates a plugin before it is registered; an invalid one ends start-up with the validator's
// text after "valid plugin: ".
framework::Plugin checked(framework::Plugin plugin) {
  auto made = framework::make_plugin(std::move(plugin));
  if (!made) framework::fatal_exit("valid plugin: " + made.error());
  return std::move(*made);
}

// Hand-off between the start-up thread and the main thread: on success `context` is set, on an
// exception `failure` holds its text, and the main thread reads either only after the join.
struct ContextJob {
  std::optional<framework::AppContext> context;
  std::string failure;
};

void* generate_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), kContextThreadName);
  // Exceptions are caught and kept as text so that the main thread reports them through fatal_exit
  // instead of one leaving the thread's start function.
  try {
    job->context = build_app_context();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// The configuration is built on a thread of its own with a large stack; the
// main thread waits for it and does nothing else meanwhile.
framework::AppContext generate_context_on_startup_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, kStartupStackBytes);
  ContextJob job;
  pthread_t thread{};
  // A failed stack-size setting skips thread creation and its code goes to the same fatal exit;
  // the attributes are released either way.
  if (rc == 0) rc = pthread_create(&thread, &attributes, &generate_context, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) framework::fatal_exit("unable to create thread with 8MiB stack: " + base::os_error_text(rc));
  // The join keeps `job`, which lives on this stack, alive until the thread has finished writing
  // to it.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "thread '%s' failed: %s\n", kContextThreadName, job.failure.c_str());
    framework::fatal_exit("failed to generate the application context");
  }
  return std::move(*job.context);
}

}  // namespace

void run_app(std::unique_ptr<framework::Backend> backend, std::vector<std::string> argv) {
  framework::AppBuilder builder;
  builder.plugin(checked(framework::single_instance_plugin(&on_second_instance)));
  builder.plugin(checked(framework::deep_link_plugin()));
  framework::Plugin guard;
  guard.name = std::string(kNavigationGuardPlugin);
  guard.on_navigation = &guard_navigation;
  builder.plugin(checked(std::move(guard)));
  builder.plugin(checked(framework::dialog_plugin()));
  builder.setup(&setup_app).on_page_load(&exports::on_main_page_load).invoke_handler(&dispatch_command);

  framework::AppContext context = generate_context_on_startup_thread();
  auto app = builder.build(std::move(context), std::move(backend), std::move(argv));
  if (!app) framework::fatal_exit("ZOR- desktop startup failed: " + app.error());
  // Command tasks may still run on the shared runtime and reach the
  // application: the process ends from inside, with the application alive.
  (*app)->run(&run_event_handler);
}

}  // namespace shell
