/*
 * Runs work on GLib's default main context: a posted job is boxed on the heap and run once from an
 * idle source, and every run, posted or inline, goes through main_thread_boundary.
 */
#include "framework/gtk/main_thread.h"

#include <exception>
#include <string>

#include <glib.h>

#include "framework/app.h"

namespace framework::gtk {
namespace {

// Returning G_SOURCE_REMOVE makes each job run once; GLib then calls delete_posted to free the
// box.
gboolean run_posted(gpointer data) {
  main_thread_boundary(*static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main_thread(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(work)), &delete_posted);
}

// Owning the default context marks the caller as the main thread, so the work runs inline.
void run_on_main_thread(std::function<void()> work) {
  if (g_main_context_is_owner(g_main_context_default())) {
    main_thread_boundary(work);
    return;
  }
  post_to_main_thread(std::move(work));
}

// Both catch arms end the process, so no exception reaches GLib's C frames.
void main_thread_boundary(const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    fatal_exit(std::string("fatal error on the main thread: ") + e.what());
  } catch (...) {
    fatal_exit("fatal error on the main thread");
  }
}

}  // namespace framework::gtk
