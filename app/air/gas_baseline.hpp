// The gas plate against its own clean air: the resistance compensated for
// humidity, a baseline learned from it per heater step, the state that says
// how far the ratio can be trusted, and the text the baseline is kept in.
//
// Compensation: the log of a metal-oxide plate's resistance falls about
// linearly with the absolute humidity; the resistance is brought to 10 g/m³
// with a fixed slope of 0.05 per g/m³ (not learned).
//
// Warm-up: from each start the plate is warming up until its compensated
// resistance changes by less than 0.5 % per minute over two minutes, and at
// least 5 minutes have passed; after an hour it counts as settled whatever
// it does, so air that keeps changing does not hold the ratio back for ever.
//
// Baseline: each hour of settled readings gives its 90th percentile (the
// cleanest air of that hour, a short spike of an oxidizing gas aside); the
// baseline is the median of the last 24 hourly values, so a gas event of up
// to half a day moves it not at all and a plate that ages moves it within
// half a day. Until the first hour is full, the 90th percentile so far
// stands in. The history counts settled time: 24 hours of it for `ready`.
//
// Time is the sampling's own: each reading counts the time of its cycle
// (the measurement and the pause), so it runs the same on virtual time.
#pragma once

#include "air_readings.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

inline constexpr double gas_reference_gm3 = 10.0;
inline constexpr double gas_humidity_slope_per_gm3 = 0.05;

// The resistance the plate would have at the reference absolute humidity.
[[nodiscard]] double humidity_compensated_ohm(double ohm, double absolute_humidity_gm3);

// What one step's baseline keeps: the part that is written to the file and
// outlives a run (history, hourly values and the hour under way) and the
// warm-up of this run.
struct gas_step_baseline {
    double learned_s = 0.0;   // settled time seen, over every run
    std::deque<float> hours;  // the last 24 hourly values, oldest first
    double hour_s = 0.0;      // time of the hour under way
    std::vector<float> hour_values;

    // This run's warm-up.
    double since_start_s = 0.0;
    bool settled = false;
    double reference_log = 0.0;  // ln of the compensated resistance at reference_s
    double reference_s = -1.0;   // -1: none yet
};

inline constexpr double gas_warm_up_min_s = 5.0 * 60.0;
inline constexpr double gas_warm_up_max_s = 60.0 * 60.0;
inline constexpr double gas_settle_window_s = 2.0 * 60.0;
inline constexpr double gas_settle_per_minute = 0.005;
inline constexpr double gas_hour_s = 3600.0;
inline constexpr std::size_t gas_hours_kept = 24;
inline constexpr double gas_ready_after_s = 24.0 * 3600.0;

struct gas_reading_result {
    float ratio;     // NaN: no gas reading, no baseline yet, or warming up
    float baseline;  // NaN: none yet
    gas_state state;
};

// Takes one reading of the step: `compensated_ohm` NaN when the reading has
// no gas value; `seconds` the time since the step's last reading.
gas_reading_result gas_baseline_take(gas_step_baseline &step, double compensated_ohm,
                                     double seconds);

// The baseline now, NaN when there is none yet.
[[nodiscard]] float gas_baseline_ohm(const gas_step_baseline &step);

// What a baseline was learned for: a file for another heater, sensor or
// variant is refused.
struct gas_baseline_binding {
    std::string heater;  // "forced 300:100", "sequential 200:100,300:100", ...
    std::string sensor;  // the tag, "" for none
    unsigned variant = 0;
};

// The file's text: a first line naming it, the binding, one line per step,
// "end". Numbers are written so they read back the same.
[[nodiscard]] std::string gas_baseline_text(const gas_baseline_binding &binding,
                                            const std::vector<gas_step_baseline> &steps);

struct gas_baseline_parsed {
    gas_baseline_binding binding;
    std::vector<gas_step_baseline> steps;
};

// Reads the text back; nothing, and `error` saying which line is wrong, when
// it is not a whole baseline file.
[[nodiscard]] std::optional<gas_baseline_parsed> parse_gas_baseline(const std::string &text,
                                                                    std::string &error);
