// The gas plate against its own clean air: the resistance compensated for
// humidity with a slope learned from the plate's own clean air, a baseline
// learned from it per heater step, the state that says how far the ratio
// can be trusted, and the text the baseline is kept in.
//
// Compensation: the log of a metal-oxide plate's resistance falls about
// linearly with the absolute humidity; the resistance is brought to 10 g/m³,
// R × e^(slope × (AH − 10)). The slope starts at 0.05 per g/m³; once 24
// hourly values with their humidity exist, spanning at least 4 g/m³ over 4
// bins of 1 g/m³, each hour it moves a quarter of the way (at most 0.005)
// towards the slope of the upper envelope of the plate's clean-air
// log-resistance against the absolute humidity: the highest hourly value in
// each 1 g/m³ bin of the last 72 hours, fitted by least squares. A gas event
// lowers the hours it falls in, and the envelope takes the cleanest hour of
// each humidity, so events do not bend it. The slope is kept within 0 to
// 0.15 per g/m³.
//
// Warm-up: from each start the plate is warming up until its compensated
// resistance changes by less than 0.5 % per minute over two minutes, and at
// least 5 minutes have passed; after an hour it counts as settled whatever
// it does, so air that keeps changing does not hold the ratio back for ever.
// While it warms up there is no ratio.
//
// Baseline: each hour of settled readings gives its 90th percentile (the
// cleanest air of that hour, a short spike of an oxidizing gas aside; see
// hour_percentile.hpp) with the hour's mean absolute humidity; the baseline
// is the median of the newest 24 hourly values at the slope of now, so a gas
// event of up to half a day moves it not at all and a plate that ages moves
// it within half a day. Until the first hour is full, the 90th percentile so
// far stands in. The history counts settled time: 24 hours of it for
// `ready`.
//
// Time is the sampling's own: each reading counts the time of its cycle
// (the measurement and the pause), so it runs the same on virtual time.
#pragma once

#include "air_readings.hpp"
#include "hour_percentile.hpp"

#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

inline constexpr double gas_reference_gm3 = 10.0;
inline constexpr double gas_first_slope_per_gm3 = 0.05;
inline constexpr double gas_min_slope_per_gm3 = 0.0;
inline constexpr double gas_max_slope_per_gm3 = 0.15;

// The resistance the plate would have at the reference absolute humidity.
[[nodiscard]] double humidity_compensated_ohm(double ohm, double absolute_humidity_gm3,
                                              double slope_per_gm3);

// One hour's value: its 90th percentile at the reference humidity, with the
// step's slope of now, and the hour's mean absolute humidity (NaN when not
// known: an hour of a file of the first version).
struct gas_hour {
    float ohm;
    float gm3;

    friend bool operator==(const gas_hour &, const gas_hour &) = default;
};

// What one step's baseline keeps: the part that is written to the file and
// outlives a run (history, slope, hourly values and the hour under way) and
// the warm-up of this run.
struct gas_step_baseline {
    double learned_s = 0.0;  // settled time seen, over every run
    double slope = gas_first_slope_per_gm3;
    std::deque<gas_hour> hours;  // the last 72 hourly values, oldest first
    float hours_median = NAN;    // of the newest 24, kept as they change
    double hour_s = 0.0;         // time of the hour under way
    hour_percentile hour;
    double hour_gm3_sum = 0.0;  // the hour's absolute humidity, summed
    std::uint64_t hour_gm3_count = 0;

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
inline constexpr std::size_t gas_baseline_hours = 24;
inline constexpr std::size_t gas_hours_kept = 72;
inline constexpr double gas_ready_after_s = 24.0 * 3600.0;

struct gas_reading_result {
    float ratio;     // NaN: no gas reading, no baseline yet, or warming up
    float baseline;  // NaN: none yet
    float slope;
    gas_state state;
};

// Takes one reading of the step: `ohm` the plate's resistance, NaN when the
// reading has no gas value; `gm3` the air's absolute humidity; `seconds` the
// time since the step's last reading.
gas_reading_result gas_baseline_take(gas_step_baseline &step, double ohm, double gm3,
                                     double seconds);

// The baseline now, NaN when there is none yet.
[[nodiscard]] float gas_baseline_ohm(const gas_step_baseline &step);

// The slope the hourly values of `hours`, compensated with `slope`, give by
// the rule above (not yet bounded), or none when they do not give one yet.
[[nodiscard]] std::optional<double> gas_envelope_slope(const std::deque<gas_hour> &hours,
                                                       double slope);

// What a baseline was learned for: a file for another heater, sensor or
// variant is refused.
struct gas_baseline_binding {
    std::string heater;  // "forced 300:100", "sequential 200:100,300:100", ...
    std::string sensor;  // the tag, "" for none
    unsigned variant = 0;
};

// The file's text: a first line naming it and its version, the binding,
// one line per step, "end". Numbers are written so they read back the same.
[[nodiscard]] std::string gas_baseline_text(const gas_baseline_binding &binding,
                                            const std::vector<gas_step_baseline> &steps);

struct gas_baseline_parsed {
    gas_baseline_binding binding;
    std::vector<gas_step_baseline> steps;
};

// Reads the text back, of this version or of the first (whose steps have
// the first slope and hours of no known humidity); nothing, and `error`
// saying which line is wrong, when it is not a whole baseline file.
[[nodiscard]] std::optional<gas_baseline_parsed> parse_gas_baseline(const std::string &text,
                                                                    std::string &error);
