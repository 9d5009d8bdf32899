#include "framework/command.h"

namespace framework {

void spawn_command_task(App& app, Invocation invocation, std::string_view failure_text, TaskBody body) {
  TaskRuntime::shared().spawn(
      [&app, invocation = std::move(invocation), failure = std::string(failure_text), body]() mutable {
        Reply reply = run_job(failure, [&] { return body(app, invocation); });
        invocation.responder.respond(std::move(reply));
      });
}

}  // namespace framework
