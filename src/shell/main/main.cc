// The program: the application's shell on the GTK + WebKitGTK backend.
// Build settings: ZOR_FRONTEND_DIR (the folder served as the page) and
// ZOR_CONSOLE_TO_STDOUT (test builds: page console lines on stdout).
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "shell/run_app.h"

namespace {

// Allocation failure ends the process at once; nothing may turn it into an
// ordinary error. Writes without allocating.
void abort_on_allocation_failure() {
  static constexpr char kMessage[] = "memory allocation failed\n";
  [[maybe_unused]] const auto written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(&abort_on_allocation_failure);
  // Before any thread or child exists: a logout or `kill` must not leave a
  // tool running or a working file behind.
  framework::end_process_on_termination_signals();
  framework::gtk::GtkBackendOptions options;
  options.frontend_dir = ZOR_FRONTEND_DIR;
  options.console_messages_to_stdout = ZOR_CONSOLE_TO_STDOUT != 0;
  shell::run_app(std::make_unique<framework::gtk::GtkBackend>(std::move(options)),
                 std::vector<std::string>(argv, argv + argc));
}
