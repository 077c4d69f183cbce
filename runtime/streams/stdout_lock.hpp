// One writer per log: a sampler whose standard output is a regular file
// holds an advisory lock on it for the whole run.
#pragma once

// Takes the lock on a regular-file stdout; true when it is held, when
// stdout is no regular file, or when the file system keeps no locks. False,
// with one line on stderr naming the file, when another process holds it.
// The lock goes with the process: it is never left behind, however the
// run ends, so a restart of a stopped or killed sampler finds it free.
[[nodiscard]] bool stdout_lock_taken();
