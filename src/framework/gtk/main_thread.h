// Getting work onto the main thread, the one thread that touches GTK and
// WebKit. GLib's default main context is the queue: whoever runs its loop
// (the backend's event loop) runs the work.
#pragma once

#include <functional>

namespace framework::gtk {

// Queues `work` for the main thread; it never runs inside the caller, so a
// main-thread caller is not re-entered. Any thread.
void post_to_main_thread(std::function<void()> work);

// Runs `work` at once when called on the main thread while its loop runs,
// else queues it like post_to_main_thread. Any thread.
void run_on_main_thread(std::function<void()> work);

// The boundary of every GTK or WebKit callback: an exception escaping
// `work` on the main thread ends the process (exit code 101) with its text
// on standard error instead of unwinding through C frames.
void main_thread_boundary(const std::function<void()>& work) noexcept;

}  // namespace framework::gtk
