// SIGTERM, SIGINT, SIGHUP and SIGQUIT as a request to stop between two
// samples. The handler only records the request; the sampler keeps the
// signals blocked while it measures and prints, so no line is cut and no
// reading taken is lost, and lets them in only for its pause and while a
// reader keeps it from writing.
#pragma once

#include <csignal>

// Installs the handler and blocks the signals. A signal ignored at start
// (as for a job started in the background) stays ignored.
void stop_signals_install();

// Lets the signals in: one that came while they were blocked arrives now.
void stop_signals_open();

// Blocks them again.
void stop_signals_close();

[[nodiscard]] bool stop_requested();

// The thread's signal mask with the stop signals let in, worked out once at
// install: the mask of a wait that takes it in the same step as it starts
// waiting (ppoll), so a stop that comes just before the wait ends it as
// surely as one during it.
[[nodiscard]] sigset_t stop_signals_wait_mask();

// Waits, with the signals let in, until `fd` can be written without
// blocking; at once when it can. False when a stop request came meanwhile.
[[nodiscard]] bool writable_unless_stopped(int fd);
