// The sampler in the scan modes: the chip runs the heater profile in
// sequential or parallel mode, and each field is written as soon as it is
// read, with its place in the scan.
#pragma once

#include "bme68x.hpp"
#include "cycle_steps.hpp"
#include "options.hpp"

// Configures the profile and runs the scans until --count scans are
// written, a stop signal (the chip is put to sleep first), too many failed
// cycles in a row or the end of an output. With --interval each scan is one
// run of the mode from step 0, and the chip sleeps between two. Parallel
// mode on a chip without it ends with one line on stderr. `settings` holds
// the measurement settings and whether they are on the chip yet. Returns the
// program's exit status.
[[nodiscard]] int run_scans(bme68x_device &dev, chip_settings &settings,
                            const program_options &options);
