/*
 * On a load start in webview main, takes the export lock and empties the slot; a missing state or
 * poisoned lock leaves it untouched.
 */
#include "export/page_load_reset.h"

#include "export/export_session.h"

namespace exports {

void on_main_page_load(framework::App& app, const framework::WebviewInfo& webview,
                       const framework::PageLoadEvent& event) {
  if (webview.label != "main" || event.kind != framework::PageLoadEvent::Kind::kStarted) return;
  const auto state = app.state<ExportState>();
  if (!state) return;
  auto locked = state->record->lock();
  if (!locked) return;
  reset_export(**locked);
}

}  // namespace exports
