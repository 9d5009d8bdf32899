/*
 * Builds the dialog plug-in, whose only content is a page script that reroutes the page's alert
 * and confirm to the plug-in's commands.
 */
#include "framework/dialog_plugin.h"

namespace framework {
namespace {

constexpr std::string_view kAlertConfirmScript = R"js((function () {
  'use strict';
  const internals = window.__ZOR_INTERNALS__;
  if (!internals) return;
  window.alert = function (message) {
    internals.invoke('plugin:dialog|message', { message: String(message) });
  };
  window.confirm = async function (message) {
    return await internals.invoke('plugin:dialog|confirm', { message: String(message) });
  };
})();
)js";

}  // namespace

Plugin dialog_plugin() {
  Plugin plugin;
  plugin.name = std::string(kDialogPluginName);
  plugin.page_script = std::string(kAlertConfirmScript);
  return plugin;
}

}  // namespace framework
