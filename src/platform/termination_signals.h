// The requests to end that come as signals: SIGTERM (a logout, `kill`),
// SIGINT (Ctrl+C) and SIGHUP (a closed terminal). By default each ends the
// process on the spot, and the tools it runs and their half-written files
// would outlive it.
#pragma once

#include <chrono>

namespace platform {

// From now on, SIGTERM, SIGINT and SIGHUP end the process through
// clean_up_before_exit(bound) (exit_cleanup.h), with the standard streams
// flushed, and then by that same signal, so that whoever waits for the
// process sees it killed by the signal it sent. The clean-up takes locks
// and touches files, which a signal handler may not do: the handler only
// passes the signal's number to a thread of its own. Call once, early in
// main(), before any child can start. A signal that the process was started
// with ignored (nohup ignores SIGHUP) stays ignored. A child starts with
// default actions (process.h), so it does not inherit the handler.
void end_on_termination_signals(std::chrono::milliseconds bound);

}  // namespace platform
