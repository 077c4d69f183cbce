// The steps that every measurement cycle of the sampler shares, in forced
// mode and in the scan modes: configuration that failed applied again, the
// mode started, the wait until a field is due and the readout. Each cycle's
// record is then handed on by sample_log_cycle.
#pragma once

#include "bme68x.hpp"
#include "option_values.hpp"
#include "record_format.hpp"

#include <array>
#include <cstdint>

// What the run sets the chip to, and which of it is on the chip yet.
struct chip_settings {
    std::uint8_t mode;  // mode_forced, mode_sequential or mode_parallel
    bme68x_sensor_conf conf;
    bme68x_heater_conf heater;  // in the scan modes, its arrays point into `profile`
    heater_profile profile;     // the scan's steps
    bool conf_applied;
    bool heater_applied;
    // A scan mode runs on the chip. A forced measurement is always waited
    // out, after which the chip is asleep by itself.
    bool scanning;
};

// Applies the heater settings of the mode, reporting the result.
void apply_heater(bme68x_device &dev, chip_settings &settings);

// Applies again what failed before (a chip left with half its configuration
// would measure plausible but wrong values for the rest of the run), then
// starts the mode: true when it runs.
[[nodiscard]] bool start_measurement(bme68x_device &dev, chip_settings &settings);

// Puts a scanning chip to sleep, reporting the result.
void stop_scanning(bme68x_device &dev, chip_settings &settings);

// The time from the start of the measurement of heater step `step` (0 in
// forced mode) until its field is due.
[[nodiscard]] std::uint32_t measurement_wait_us(bme68x_device &dev, chip_settings &settings,
                                                std::uint8_t step);

// The fields that one readout found new, ordered by measurement index.
struct readout {
    std::array<bme68x_field_data, 3> fields;
    std::uint8_t count;
    reading_time time;  // the system clock right after the read
};

// Reads the fields of the mode, reporting the driver's result.
[[nodiscard]] readout read_fields(bme68x_device &dev, const chip_settings &settings);
