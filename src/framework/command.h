// What command implementations use: the caller's window, registered states,
// and running a command as a detached task on the shared runtime.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "framework/app.h"
#include "framework/args.h"
#include "framework/invocation.h"
#include "framework/task_runtime.h"

namespace framework {

// The label of the calling window, or the framework's refusal when the
// calling webview is not the webview of a window.
[[nodiscard]] inline std::expected<std::string, std::string> caller_window(const Invocation& invocation) {
  if (!invocation.caller.window_label) return std::unexpected(not_a_window_text());
  return *invocation.caller.window_label;
}

// The registered state of type T, or the framework's missing-state refusal.
template <typename T>
[[nodiscard]] std::expected<std::shared_ptr<T>, std::string> require_state(const App& app,
                                                                          const Invocation& invocation) {
  auto state = app.state<T>();
  if (!state) return std::unexpected(state_not_managed_text(invocation.command));
  return state;
}

// A task command's body: decodes its arguments, does its work (blocking work
// included: it runs on the elastic pool) and returns the one answer.
using TaskBody = Reply (*)(App& app, const Invocation& invocation);
// The same for a command that answers with JSON text of its own.
using TextTaskBody = TextReply (*)(App& app, const Invocation& invocation);
// Either kind, for tables of commands.
using AnyTaskBody = std::variant<TaskBody, TextTaskBody>;

// Moves `invocation` into a detached task on the shared runtime that runs
// `body` and answers its result. An exception escaping `body` is an abnormal
// end and answers `failure_text`. Returns at once.
void spawn_command_task(App& app, Invocation invocation, std::string_view failure_text, AnyTaskBody body);

}  // namespace framework
