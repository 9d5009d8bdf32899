// The framework's script interface for pages: the global object
// `window.__ZOR__` with its modules, and the additions of the deep-link and
// dialog plug-ins. An application lists them in its context's page scripts;
// the backend installs them after its own bridge, which defines the
// transport they use (`window.__ZOR_INTERNALS__`: invoke, listeners,
// metadata, convertFileSrc).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace framework {

// `window.__ZOR__`: app, core, dpi, event, image, menu, mocks, path, tray,
// webview, webviewWindow, window. Every module reaches the framework's
// commands through `core.invoke`; whether a call is admitted is the access
// table's business.
[[nodiscard]] std::string_view global_api_script();

// Adds `__ZOR__.deepLink` (getCurrent, onOpenUrl, register, unregister,
// isRegistered) when the global object exists.
[[nodiscard]] std::string_view deep_link_api_script();

// Adds `__ZOR__.dialog` (message, ask, confirm, open, save) when the global
// object exists.
[[nodiscard]] std::string_view dialog_api_script();

// The three above, in that order.
[[nodiscard]] std::vector<std::string> standard_page_scripts();

}  // namespace framework
