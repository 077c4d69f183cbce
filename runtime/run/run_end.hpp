// How a part of the programs below main() ends the run: it names the exit
// status and returns. The loops see the request and return to main(), which
// puts a chip that is scanning to sleep and returns the status, so no end of
// the programs skips that step. The first request is the one kept.
#pragma once

void run_end_request(int status);

[[nodiscard]] bool run_ending();

// The status requested, or `status` when none was.
[[nodiscard]] int run_end_status_or(int status);
