// SIGTERM, SIGINT, SIGHUP and SIGQUIT as a request to stop between two
// samples. The handler only records the request; the sampler keeps the
// signals blocked while it measures and prints, so no line is cut and no
// reading taken is lost, and lets them in only for its pause and while a
// reader keeps it from writing.
#pragma once

// Installs the handler and blocks the signals. A signal ignored at start
// (as for a job started in the background) stays ignored.
void stop_signals_install();

// Lets the signals in: one that came while they were blocked arrives now.
void stop_signals_open();

// Blocks them again.
void stop_signals_close();

[[nodiscard]] bool stop_requested();

// Waits, with the signals let in, until `fd` can be written without
// blocking; at once when it can. False when a stop request came meanwhile.
[[nodiscard]] bool writable_unless_stopped(int fd);
