// The dialog plug-in "dialog": its page script replaces the page's `alert`
// and `confirm` by calls of the plug-in's message and confirm commands. The
// native file dialogs themselves are the backend's dialog service
// (App::dialogs()).
#pragma once

#include <string_view>

#include "framework/app.h"

namespace framework {

inline constexpr std::string_view kDialogPluginName = "dialog";

// `alert(text)` calls "plugin:dialog|message" with {message} and does not
// wait; `confirm(text)` is asynchronous and answers what
// "plugin:dialog|confirm" answers. The plug-in has no commands of its own
// behind those names, so a call that the access table admitted would be
// answered "Command <name> not found".
[[nodiscard]] Plugin dialog_plugin();

}  // namespace framework
