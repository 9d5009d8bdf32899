// Native file dialogs: GtkFileChooserNative (a desktop portal's chooser
// where one runs, GTK's own otherwise), shown on the main thread while the
// calling job waits for the answer.
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "framework/dialogs.h"

namespace framework::gtk {

class FileDialogs final : public DialogService {
 public:
  // `parent` gives the window to attach a dialog to (null for none); it is
  // called on the main thread.
  explicit FileDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  // Blocks until the user answers. Refused on the main thread, which would
  // wait on itself.
  DialogAnswer show(const DialogRequest& request) override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace framework::gtk
