// The sampler in the scan modes: the chip runs the heater profile in
// sequential or parallel mode, and each field is written as soon as it is
// read, with its place in the scan.
#pragma once

#include "bme68x.hpp"
#include "options.hpp"

// Configures the profile and runs the scans until --count scans are
// written, a stop signal (the chip is put to sleep first) or too many failed
// cycles in a row. Parallel mode on a chip without it ends with one line on
// stderr. `conf_applied` tells whether the settings are on the chip yet.
// Returns the program's exit status.
[[nodiscard]] int run_scans(bme68x_device &dev, bme68x_sensor_conf &conf, bool conf_applied,
                            const program_options &options);
