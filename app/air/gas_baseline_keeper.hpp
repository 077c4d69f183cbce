// The sampler's gas baselines, one per heater step, kept in the file
// --gas-baseline names: checked at start, restored and bound to the heater,
// the sensor's tag and the chip variant, written atomically at most every
// 5 minutes of sampling and once more at the program's end.
#pragma once

#include "bme68x.hpp"
#include "options.hpp"
#include "record_format.hpp"

#include <string>

// Restores the baseline file, or starts afresh (a missing file, a corrupt
// one set aside as FILE.corrupt, or --gas-baseline-reset), each said in one
// line on stderr. Returns false, with one line on stderr, when the file was
// learned for another heater, sensor or variant, or cannot be read: the
// program then ends with status 1. Does nothing without --gas-baseline.
// `period_s` is the time between two readings of one heater step.
[[nodiscard]] bool gas_baselines_start(const program_options &options, double period_s,
                                       const bme68x_device &dev);

// Adds the gas group to a record of the running program (its step's ratio,
// baseline and state) and writes the file when it is due.
void gas_baselines_take(air_record &rec);
