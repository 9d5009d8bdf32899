// The backend's GtkApplication, which makes the process a single instance
// over the session bus. It differs from a plain one in two ways:
// - the display is opened in the start-up of the primary instance, so a
//   launch that hands over to a running instance never needs one;
// - a launch's arguments travel to the running instance as given, entry by
//   entry and byte for byte, in the command line's platform data. GApplication
//   itself sees only the program name, so none of its options ("--",
//   "--gapplication-service", "--help", ...) acts on them.
//
// Main thread, like everything GTK.
#pragma once

#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace framework::gtk {

// A new application with `id` (null: none) and `flags` that carries
// `arguments`, the launch's argument list with the program first. The caller
// owns the returned reference.
[[nodiscard]] GtkApplication* new_backend_application(const char* id, GApplicationFlags flags,
                                                      const std::vector<std::string>& arguments);

// Whether the start-up of this instance opened the display. False before the
// application is registered, and in an instance that hands over.
[[nodiscard]] bool backend_application_has_display(GtkApplication* application);

// Runs the application on its program name alone: in the primary instance the
// command-line signal and then the loop, in any other the hand-over of the
// launch to the primary one. Returns what g_application_run() returns.
int run_backend_application(GtkApplication* application);

// The argument list of the launch behind `command_line`, as that launch was
// given it.
[[nodiscard]] std::vector<std::string> launch_arguments(GApplicationCommandLine* command_line);

}  // namespace framework::gtk
