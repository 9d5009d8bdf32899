// The backend's GtkApplication, which makes the process a single instance
// over the session bus. Unlike a plain one it opens the display in the
// start-up of the primary instance, so a launch that hands over to a running
// instance never needs one.
//
// Main thread, like everything GTK.
#pragma once

#include <gtk/gtk.h>

namespace framework::gtk {

// A new application with `id` (null: none) and `flags`. The caller owns the
// returned reference.
[[nodiscard]] GtkApplication* new_backend_application(const char* id, GApplicationFlags flags);

// Whether the start-up of this instance opened the display. False before the
// application is registered, and in an instance that hands over.
[[nodiscard]] bool backend_application_has_display(GtkApplication* application);

}  // namespace framework::gtk
