// The sampler's own values of a reading, beside the driver's: the sensor's
// raw temperature and humidity when an offset corrects them, the derived
// quantities of the air and the gas plate against its clean-air baseline.
// Each group is in a record only when the options ask for it.
#pragma once

#include <cstdint>
#include <limits>

// How far the gas ratio can be trusted: the plate has not settled since the
// start, the baseline has too short a history yet, or both are fine.
enum class gas_state : std::uint8_t { warming_up, learning, ready };

inline constexpr gas_state all_gas_states[] = {gas_state::warming_up, gas_state::learning,
                                               gas_state::ready};

[[nodiscard]] constexpr const char *gas_state_name(gas_state state)
{
    switch (state) {
    case gas_state::warming_up:
        return "warming_up";
    case gas_state::learning:
        return "learning";
    case gas_state::ready:
        break;
    }
    return "ready";
}

// Which groups the records carry.
struct reading_groups {
    bool raw = false;        // temperature_raw_c, humidity_raw_pct, humidity_limited
    bool derived = false;    // dew_point_c, frost_point_c, absolute_humidity_gm3
    bool sea_level = false;  // sea_level_pressure_pa
    bool gas = false;        // gas_ratio, gas_baseline_ohm, gas_slope, gas_state
};

struct air_readings {
    static constexpr float none = std::numeric_limits<float>::quiet_NaN();
    reading_groups groups;
    float temperature_raw_c = none;
    float humidity_raw_pct = none;
    bool humidity_limited = false;  // the offset would have pushed humidity_pct above 100
    float dew_point_c = none;
    float frost_point_c = none;  // NaN above 0 deg C
    float absolute_humidity_gm3 = none;
    float sea_level_pressure_pa = none;
    float gas_ratio = none;  // NaN: no gas reading, no baseline yet, or warming up
    float gas_baseline_ohm = none;
    float gas_slope = none;  // the humidity slope of the compensation, per g/m³
    gas_state state = gas_state::warming_up;
    // The vapour pressure the sensor measured, hPa: no value of the records,
    // the humidity the gas compensation takes.
    float vapour_hpa = none;
};
