// The identifier of one run of a program: 16 lowercase hex digits, random,
// new at each start. With the sensor and the sample counter, which restarts
// at 1 in each run, it tells every record apart, also records sent again
// from a spool after a restart.
#pragma once

#include <string>

// Made at the first call; the same for the rest of the run.
[[nodiscard]] const std::string &run_id();
