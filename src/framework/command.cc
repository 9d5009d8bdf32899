/*
 * Wraps a command body in a detached task on the shared runtime, which sends its one reply through
 * the invocation's responder. `app` is captured by reference, so it must outlive the task.
 */
#include "framework/command.h"

namespace framework {

void spawn_command_task(App& app, Invocation invocation, std::string_view failure_text, AnyTaskBody body) {
  TaskRuntime::shared().spawn(
      [&app, invocation = std::move(invocation), failure = std::string(failure_text), body]() mutable {
        std::visit(
            [&](auto run) {
              auto reply = run_job(failure, [&] { return run(app, invocation); });
              // Decided at compile time for each variant alternative: a TextTaskBody's JSON text
              // goes to respond_text, and a TaskBody's Reply goes to respond.
              if constexpr (std::is_same_v<decltype(reply), TextReply>) {
                invocation.responder.respond_text(std::move(reply));
              } else {
                invocation.responder.respond(std::move(reply));
              }
            },
            body);
      });
}

}  // namespace framework
