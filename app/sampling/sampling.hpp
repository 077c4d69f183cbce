// The sampler's loops and what they start from: the chip's measurement
// settings made from the options, the loop of each mode, and the one call
// that runs the mode the options chose.
#pragma once

#include "bme68x.hpp"
#include "cycle_steps.hpp"
#include "options.hpp"

// Sets `settings` to what the options ask the chip to measure: the
// oversampling, the mode, and forced mode's heater step or the scan's
// profile, kept in `settings` (the heater's arrays point into it, so it is
// made in place), none of it on the chip yet.
void make_chip_settings(chip_settings &settings, const program_options &options);

// Applies the oversampling, reporting the result, and starts the gas
// baselines with the time between two readings of one step. False when
// the baseline file cannot be used; the program then ends with status 1.
[[nodiscard]] bool prepare_measurements(bme68x_device &dev, chip_settings &settings,
                                        const program_options &options);

// Runs the loop of the options' mode; however it ended, a scanning chip is
// put to sleep. Returns the program's exit status.
[[nodiscard]] int run_sampling(bme68x_device &dev, chip_settings &settings,
                               const program_options &options);

// The sampler in forced mode: one measurement with one heater step per
// cycle, a pause between cycles, one record per fresh reading. Runs the
// cycles until --count readings are written, a stop signal, too many failed
// cycles in a row or the end of an output. Every driver result is reported;
// none stops the loop. Returns the program's exit status.
[[nodiscard]] int run_forced(bme68x_device &dev, chip_settings &settings,
                             const program_options &options);

// The sampler in the scan modes: the chip runs the heater profile in
// sequential or parallel mode, and each field is written as soon as it is
// read, with its place in the scan. Runs the scans until --count scans are
// written, a stop signal (the chip is put to sleep first), too many failed
// cycles in a row or the end of an output. With --interval each scan is one
// run of the mode from step 0, and the chip sleeps between two. Parallel
// mode on a chip without it ends with one line on stderr. `settings` holds
// the measurement settings and whether they are on the chip yet. Returns the
// program's exit status.
[[nodiscard]] int run_scans(bme68x_device &dev, chip_settings &settings,
                            const program_options &options);
