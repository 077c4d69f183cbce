// The options of the sampler's own values: a temperature offset, the
// derived quantities, the altitude and the gas baseline. Each parser takes
// the option's argument and returns an empty string, or what is wrong in
// one line.
#pragma once

#include "air_readings.hpp"

#include <optional>
#include <string>

struct reading_options {
    std::optional<double> temp_offset_c;  // the sensor reads this much warmer than the air
    bool derived = false;
    std::optional<double> altitude_m;
    std::string gas_baseline;  // the baseline file; empty: no baseline
    bool gas_baseline_reset = false;
};

inline constexpr double max_temp_offset_c = 20.0;
inline constexpr double min_altitude_m = -500.0;
inline constexpr double max_altitude_m = 9000.0;

[[nodiscard]] std::string parse_temp_offset(const char *arg, reading_options &options);
[[nodiscard]] std::string parse_altitude(const char *arg, reading_options &options);
[[nodiscard]] std::string parse_gas_baseline(const char *arg, reading_options &options);

// What the options need besides themselves: a data format or a Prometheus
// file to carry the values, and a heater for the gas baseline.
[[nodiscard]] std::string check_reading_options(const reading_options &options, bool data_out,
                                                bool heater_on);

// Whether the baseline file's directory takes a new file: an empty string,
// or one line saying why not. Nothing is left behind.
[[nodiscard]] std::string gas_baseline_directory_error(const reading_options &options);

// Whether any option of the group was given.
[[nodiscard]] bool any_reading_option(const reading_options &options);

// The groups of values the records carry under these options.
[[nodiscard]] reading_groups groups_asked(const reading_options &options);
