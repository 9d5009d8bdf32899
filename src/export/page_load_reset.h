// Ties an export to the page that started it.
#pragma once

#include "framework/app.h"

namespace exports {

// The page-load hook: when webview `main` starts loading a page, drops the
// export reservation and discards any open session (its temporary file is
// deleted), so a reloaded page inherits no export it does not know. Other
// webviews, finished loads, an unregistered state and a poisoned lock change
// nothing. Main thread; waits while an export job holds the lock.
void on_main_page_load(framework::App& app, const framework::WebviewInfo& webview,
                       const framework::PageLoadEvent& event);

}  // namespace exports
