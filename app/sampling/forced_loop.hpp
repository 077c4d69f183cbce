// The sampler in forced mode: one measurement with one heater step per
// cycle, a pause between cycles, one record per fresh reading.
#pragma once

#include "bme68x.hpp"
#include "cycle_steps.hpp"
#include "options.hpp"

// Runs the cycles until --count readings are written, a stop signal, too many
// failed cycles in a row or the end of an output. Every driver result is
// reported; none stops the loop. Returns the program's exit status.
[[nodiscard]] int run_forced(bme68x_device &dev, chip_settings &settings,
                             const program_options &options);
